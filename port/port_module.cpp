// Cresh: the in-process server module of the port object.
#include "com/class_factory.h"
#include "port/COrvelSerialPort.h"

VEMO_COM_MODULE(vemo::port::COrvelSerialPort)
