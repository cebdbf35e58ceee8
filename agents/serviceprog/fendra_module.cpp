// Fendra: the module the phone server loads the service-programming agent from.
#include "agents/serviceprog/COrvelServiceProgAgent.h"
#include "com/class_factory.h"

VEMO_COM_MODULE(vemo::agents::serviceprog::COrvelServiceProgAgent)
