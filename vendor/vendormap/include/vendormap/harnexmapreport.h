// HarnexMapReport: what the report program asks of a map report's template before it runs
// it: the template's LAF type and whether its map report runs once per instance. Both answer
// from a table by template id, empty in a deployment (no map report class exists there):
// LAF type noLAF and selectVLAF 0. Map report families and tests enter their templates
// through registerTemplate.
#pragma once

class HarnexMapReport {
  public:
    enum LAFType { noLAF = 0, cdmaLAF = 1 };

    static LAFType getLAFType(int templateId);
    // Non-zero when the template's map report runs once per instance.
    static int selectVLAF(int templateId);

    // Adds or replaces the entry of the template id.
    static void registerTemplate(int templateId, LAFType type, int perInstance);
    // Removes the entry of the template id, if any.
    static void unregisterTemplate(int templateId);
};
