// The plug-in's entry points: one ERQueryCreator under the key "erplug".
#include "erplug/erquery.h"

TELVORA_PLUGIN_ENTRY_POINTS("erplug", ERQueryCreator)
