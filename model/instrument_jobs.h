// SPDX-License-Identifier: MIT
#pragma once
// Keys of the instrument jobs (model/worker.h): a job not yet begun is replaced by a
// newer one of its key, so that only the latest value of a quickly changed control is
// applied.
enum InstrumentJob {
    kFrequencyJob = 1,
    kAmplitudeJob,
    kSyncDivisorJob,
    kSubdivisorJob,
    kConnectionWatchJob,
    kReconnectJob,
    kDebugReadJob,
    kLockReadJob,
    kAltOutJob,
};
