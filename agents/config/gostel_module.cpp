// Gostel: the module the phone server loads the configuration agent from.
#include "agents/config/COrvelConfigAgent.h"
#include "com/class_factory.h"

VEMO_COM_MODULE(vemo::agents::config::COrvelConfigAgent)
