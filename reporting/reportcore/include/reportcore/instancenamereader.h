// InstanceNameReader: the receiving end of a data server's instance-name answer. Each row
// (instance id, name) writes the name into the "reportName" attribute of the package's
// object with that id.
#pragma once

#include "hubclient/xmlresponse.h"

class CvColumn;
class CvPackage;
class CvPackageIndex;

class InstanceNameReader : public XMLResponseTarget {
  public:
    // The package is not owned. Without a "reportName" column or a unique index every row
    // is ignored.
    explicit InstanceNameReader(CvPackage* package);
    ~InstanceNameReader() override;
    InstanceNameReader(const InstanceNameReader&) = delete;
    InstanceNameReader& operator=(const InstanceNameReader&) = delete;

    // The first value is the id (a text that is not a number reads as 0), the second the
    // name; an id without an object is ignored, a later row for an id replaces the name.
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values) override;

  private:
    CvPackage* package;
    CvColumn* nameColumn;
    CvPackageIndex* idIndex;
};
