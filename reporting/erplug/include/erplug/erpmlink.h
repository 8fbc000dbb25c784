// ERPMLink: the transient process-manager client through which a remote job announces
// what the plug-in does for it. It identifies itself with a task id only and sends each
// activity as the report name of its client, without waiting for an answer.
#pragma once

#include "kitext/rwestring.h"
#include "pmlink/pmlink.h"

class CvXMLElement;

class ERPMLink : public PMLink {
  public:
    // Kind "transient"; connect() is the caller's.
    ERPMLink(RWEString name, RWEString address, RWEString taskId);
    ~ERPMLink() override;

    // Sends <COMMAND Type="Name" Report="text"/>.
    void setActivity(RWEString text) override;
    // TaskId alone (also when empty), in place of the base's attributes.
    void appendConnectionAttributes(CvXMLElement& connect) override;

    const RWEString& taskId() const { return taskId_; }

  private:
    RWEString taskId_;
};
