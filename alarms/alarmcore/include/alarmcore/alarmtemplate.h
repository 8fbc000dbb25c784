// CvSaTemplate: one alarm template row (name, probable cause, alarm type, summary and the
// message pattern of an alarm definition), keyed by the definition's task id.
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class RWEStringCollection;

class CvSaTemplate : public RWCollectableInt {
  public:
    // One row of the template query (8 columns, by position); fewer raise CvException.
    explicit CvSaTemplate(const RWEStringCollection& row);
    CvSaTemplate(const CvSaTemplate&) = delete;
    CvSaTemplate& operator=(const CvSaTemplate&) = delete;
    ~CvSaTemplate() override;

    static RWEString sqlQuery();

    int key() const { return value(); }

    // Read directly by the definition and the alarm generator.
    int templateTaskId;
    int templateId;
    RWEString name;
    int causeId;
    int alarmTypeId;
    RWEString summary;
    RWEString message;
};
