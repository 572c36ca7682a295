// SPDX-License-Identifier: MIT
/* A C program using the library: the public header compiles as C and the calls
 * link and behave as a C caller sees them. Exit 0 when every result is as documented. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "klyxfs.h"

static int failures = 0;

static void expect(int got, int want, const char* what) {
    if (got != want) {
        fprintf(stderr, "%s: %d, expected %d\n", what, got, want);
        ++failures;
    }
}

int main(void) {
    char state[4096];
    expect(usb_simulate_state(state, (int)sizeof state), -1, "state before usb_simulate");
    expect(usb_simulate(1), 0, "usb_simulate");
    expect(usb_init(), 1, "usb_init");
    expect(set_frequency(17.0f), 1, "set_frequency");
    expect(set_amplitude(0.6f), 1, "set_amplitude");
    expect(set_divide_ratio(64), 1, "set_divide_ratio");
    const int size = usb_simulate_state(state, (int)sizeof state);
    expect(size > 0 && size < (int)sizeof state, 1, "state fits");
    const char* out = strstr(state, "\"output_ghz\":");
    expect(out != NULL && fabs(strtod(out + strlen("\"output_ghz\":"), NULL) - 17.0) < 1e-5, 1,
           "output at 17 GHz");
    expect(usb_close(), 1, "usb_close");
    return failures ? 1 : 0;
}
