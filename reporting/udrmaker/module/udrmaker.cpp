// The user-defined report plug-in (udrmaker.so.1): its creator answers a new UDREnv for
// each UDR query.
#include "udrmaker/udrenv.h"

TELVORA_PLUGIN_ENTRY_POINTS("udrmaker", UDREnvCreator)
