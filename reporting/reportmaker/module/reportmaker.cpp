// The report generator plug-in (reportmaker.so.1): the creator of ReportEnv under the key
// "reportmaker", which the TRG query plug-in looks up for each report run.
#include "plugload/pluginentry.h"
#include "reportmaker/reportenv.h"

TELVORA_PLUGIN_ENTRY_POINTS("reportmaker", ReportEnvCreator)
