// ReportGatewayEvent: the gateway listener of a report run, made from the report's
// dictionary handle and context name. Nothing attaches it to a gateway, so it hears no
// event; a package load it were told of changes nothing.
#pragma once

#include "dictmodel/contextmanager.h"
#include "gwmodel/events.h"
#include "kitext/rwestring.h"

class ReportGatewayEvent : public CvGatewayEvent {
  public:
    ReportGatewayEvent(const PRContextManagerHandle& dictionary, const RWEString& contextName);
    ~ReportGatewayEvent() override;
    void packageLoadEvent(CvPackage* package) override;

    const RWEString& contextName() const { return _contextName; }
    PRContextManager* dictionary() const { return _dictionary.getBody(); }

  private:
    PRContextManagerHandle _dictionary;
    RWEString _contextName;
};
