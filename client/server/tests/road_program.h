/*
 * What the C road programs that print each step's result share: the step
 * line and the count of failed steps, and the phone reached on the road the
 * command line names.
 *
 *   <program> direct|server PORT
 */
#ifndef VEMO_ROAD_PROGRAM_H
#define VEMO_ROAD_PROGRAM_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sarn.h>

static int failures = 0;

/* "NAME OK", one line; a step that did not answer 1 counts as failed. */
static void step(const char* name, SarnBool ok)
{
    printf("%s %d\n", name, ok);
    if (ok != 1) {
        ++failures;
    }
}

/* The phone on PORT in the mode of the road named; NULL after saying why,
 * with the exit code in *exitCode (2 for a wrong command line, 1 when the
 * port did not open). */
static SarnContextHandle openRoad(int argc, char** argv, const char* program, int* exitCode)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s direct|server PORT\n", program);
        *exitCode = 2;
        return NULL;
    }
    SARN_SetServerMode(strcmp(argv[1], "server") == 0 ? 1 : 0);
    SarnContextHandle handle = SARN_OpenPhonePortWithWait((uint16_t)atoi(argv[2]), 60000);
    if (handle == NULL) {
        printf("no port\n");
        *exitCode = 1;
    }
    return handle;
}

#endif
