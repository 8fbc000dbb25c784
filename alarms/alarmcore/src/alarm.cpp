#include "alarmcore/alarm.h"

CvSaAlarm::CvSaAlarm(CvSaDef* definition, int instanceId, int severity, CvSaJob* job, const GetDate& date)
    : definition(definition), instanceId(instanceId), severity(severity), job(job), generationDate(date) {}

CvSaAlarm::~CvSaAlarm() = default;
