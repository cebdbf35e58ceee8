// Lurrel: the in-process server module of the download agent.
#include "agents/download/agent/COrvelDownloadAgent.h"
#include "com/class_factory.h"

VEMO_COM_MODULE(vemo::download::COrvelDownloadAgent)
