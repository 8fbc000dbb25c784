// How a busy-hour report ranks hours: the ranked field, the cluster level it is ranked over,
// which ranks are taken and where stored busy hours lie; and the sort direction of a report
// column.
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvTokenizer;
class CvXMLElement;

inline constexpr RWClassID BusyHourDeterminerDefClassId = 0x4200;

class BusyHourDeterminerDef : public RWCollectable {
    RWDECLARE_COLLECTABLE(BusyHourDeterminerDef)
  public:
    BusyHourDeterminerDef();
    // Reads the text form after the id: cluster entity, entity, field id, expression,
    // startFromNth, numberOfHours, stored table, summary column, frequency column, pabh.
    BusyHourDeterminerDef(const RWEString& id, CvTokenizer& tokens);
    BusyHourDeterminerDef(const RWEString& id, const RWEString& clusterEntityId,
                          const RWEString& entityId, const RWEString& fieldId,
                          const RWEString& expressionString, int startFromNth,
                          int numberOfHours, int pabh);
    // A temporary definition for collating ranks low to high over a cluster level.
    BusyHourDeterminerDef(const RWEString& clusterEntityId, int low, int high);
    // A copy of other with the two counts replaced.
    BusyHourDeterminerDef(const BusyHourDeterminerDef& other, int startFromNth,
                          int numberOfHours);
    BusyHourDeterminerDef(const BusyHourDeterminerDef&) = default;
    BusyHourDeterminerDef& operator=(const BusyHourDeterminerDef&) = default;
    ~BusyHourDeterminerDef() override;

    BusyHourDeterminerDef* clone() const { return new BusyHourDeterminerDef(*this); }
    // 1 when the entity id and the expression are both set.
    int isValid() const { return !entityId.isNull() && !expressionString.isNull(); }

    // Appends the "CLASS" element "BusyHourDeterminer" with its ten members.
    virtual void xmlSchema(CvXMLElement* parent) const;
    // Appends the "OBJECT" element with the ten values joined by "|"; a "|" inside a value
    // is written as DEL, which every reader of these rows turns back into "|".
    virtual void xmlData(CvXMLElement* parent) const;

    int startFromNth = 0;
    int numberOfHours = 0;
    int pabh = 0;
    RWEString Id;
    RWEString clusterEntityId;
    RWEString entityId;
    RWEString fieldId;
    RWEString expressionString;
    RWEString storedInTable;
    RWEString summaryColumn;
    RWEString frequencyColumn;
};

// The sort direction of a report column: 0 none, 1 ascending, 2 descending.
class ColumnSortDirection {
  public:
    using SortDirectionType = int;
    ColumnSortDirection(SortDirectionType value = 0) : _value(value) {}  // NOLINT

    SortDirectionType value() const { return _value; }
    operator SortDirectionType() const { return _value; }  // NOLINT

    // "N", "A", "D"; empty for other values.
    const RWEString& toString() const;
    // "1", "2"; empty otherwise (also for none).
    const RWEString& toNumString() const;
    // "ASC", "DESC"; empty otherwise.
    const RWEString& toLongString() const;
    // Only the first character counts, case-sensitive: "D" 2, "A" 1, anything else 0.
    static SortDirectionType fromString(const RWEString& text);

  private:
    SortDirectionType _value;
};
