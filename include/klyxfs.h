// SPDX-License-Identifier: MIT
/* klyxfs: drive the synthesizer from another program, without the panels.
 *
 * Call order: usb_init first, then any number of the three setters, then usb_close.
 * All functions run on the caller's thread. The library drives one instrument per
 * process: every function holds one process-wide lock, so calls made from several
 * threads at once run one after another. Nothing pops up; the only output is the
 * amplitude line on stdout.
 *
 *   usb_init()            1 instrument opened, 0 not found (the instrument state is
 *                         still replayed into the software), -1 the library cannot be
 *                         set up (out of memory). Needs no resource file. Ends at
 *                         24 GHz, amplitude setting 900, sync divisor 127.
 *   usb_close()           closes the instrument; 1.
 *   set_frequency(ghz)    limited to 4..32 GHz; 1.
 *   set_amplitude(volts)  limited to 0.315..0.908 V; prints
 *                         "Amplitude Setting: <volts>, val: <control V>"; 1.
 *   set_divide_ratio(n)   sync divider: n <= 0 loads 1, n above 255 loads 0; 1.
 *
 * Additions of this library (not in the instrument's original function set):
 *   usb_simulate(on)      before usb_init: non-zero selects the simulated instrument
 *                         (a model of the whole instrument inside this process, on
 *                         virtual time, so nothing waits), 0 the USB instrument.
 *                         Returns the previous setting.
 *   usb_simulate_state(buffer, size)
 *                         the simulated instrument's state as a JSON object
 *                         (PLL registers, expander lines, DAC codes, wipers and the
 *                         output frequency), NUL-terminated, cut to size - 1 bytes.
 *                         Returns the length of the whole text (without the NUL),
 *                         or -1 when the simulated instrument is not selected.
 *   usb_choose_serial(serial)
 *                         before usb_init, with several instruments attached: open
 *                         only the one with this serial number (exact match); NULL
 *                         or "" goes back to the usual choice, the last one listed.
 *                         Returns 1.
 *   get_applied(&ghz, &volts, &divisor)
 *                         what the instrument was last given: the frequency and the
 *                         amplitude after the limits above, and the divisor the sync
 *                         divider holds (1..256; a frequency change reloads it with
 *                         the divisor of the bring-up, 127, possibly rounded up). Any pointer may
 *                         be NULL. Returns 1, or 0 (nothing written) when no
 *                         instrument is open.
 *
 * Linux: libklyxfs.so. Windows builds export the same plain names with __stdcall
 * through klyxfs.def.
 */
#ifndef KLYXFS_H
#define KLYXFS_H

#if defined(_WIN32)
#define KLYXFS_CALL __stdcall
#if defined(KLYXFS_BUILDING)
#define KLYXFS_API __declspec(dllexport)
#else
#define KLYXFS_API __declspec(dllimport)
#endif
#else
#define KLYXFS_CALL
#if defined(KLYXFS_BUILDING)
#define KLYXFS_API __attribute__((visibility("default")))
#else
#define KLYXFS_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

KLYXFS_API int KLYXFS_CALL usb_init(void);
KLYXFS_API int KLYXFS_CALL usb_close(void);
KLYXFS_API int KLYXFS_CALL set_frequency(float frequencyGHz);
KLYXFS_API int KLYXFS_CALL set_amplitude(float amplitudeVolts);
KLYXFS_API int KLYXFS_CALL set_divide_ratio(int divisor);

KLYXFS_API int KLYXFS_CALL usb_simulate(int on);
KLYXFS_API int KLYXFS_CALL usb_simulate_state(char* buffer, int size);
KLYXFS_API int KLYXFS_CALL usb_choose_serial(const char* serial);
KLYXFS_API int KLYXFS_CALL get_applied(float* frequencyGHz, float* amplitudeVolts,
                                       int* divideRatio);

#ifdef __cplusplus
}
#endif

#endif /* KLYXFS_H */
