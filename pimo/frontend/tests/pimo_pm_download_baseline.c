/* The baseline of the main program's benchmark: a small C program that
 * downloads a pm file into the phone on the given port through the engine's
 * C interface and restarts the phone, as an unattended PIMOFILE_DL does.
 * usage: pimo_pm_download_baseline PORT PMFILE; exit status 0 on success. */
#include <stdio.h>

#include "pimo/engine/interface/pimoengine.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: pimo_pm_download_baseline PORT PMFILE\n");
        return 2;
    }
    if (PimoEngine_Open(argv[1], 0) != 0) {
        PimoEngine_Close();
        return 1;
    }
    int failed = PimoEngine_DownloadPimoFile(argv[2]);
    failed |= PimoEngine_RestartPhone(1);
    const int status = PimoEngine_GetStatus(NULL);
    PimoEngine_Close();
    return failed || status != 0 ? 1 : 0;
}
