// CvSaAlarm: one raised or cleared alarm (severity 0) of one instance under one alarm
// definition, as the alarm generator makes it for a task. Plain data: the delivery stages
// read and fill the fields directly.
#pragma once

#include "kit/collectable.h"
#include "kitext/getdate.h"
#include "kitext/rwestring.h"

class CvSaDef;
class CvSaJob;

class CvSaAlarm : public RWCollectable {
  public:
    // The texts start empty; the scenario instance id starts at 0 until it is set.
    CvSaAlarm(CvSaDef* definition, int instanceId, int severity, CvSaJob* job, const GetDate& date);
    CvSaAlarm(const CvSaAlarm&) = delete;
    CvSaAlarm& operator=(const CvSaAlarm&) = delete;
    // The definition and the job are not owned.
    ~CvSaAlarm() override;

    CvSaDef* definition;
    int instanceId;
    int scenarioInstanceId = 0;
    int severity;
    RWEString additionalText;
    RWEString fdn;
    RWEString instanceName;
    CvSaJob* job;
    GetDate generationDate;
};
