// ReplayConfiguration: one package's replay settings. A replay steps through a past time
// range in slices (slice 0 the look-back before the start, then one interval each, the
// last cut at the end time), optionally as events: objects keyed by an expression, cleared
// by a filter, ordered by a sort.
//
// The settings are read from a REPLAY_CONFIGURATION form-file entry (the package's PACKAGE
// entry in it) and written back in the same form. Reading errors go to standard error as
// "Replay Error: ..." lines and make the reading fail (valid() 0); a setting that fails
// keeps its value, except the filters and the key: an invalid object filter is dropped,
// an invalid key expression or clear filter is kept.
#pragma once

#include <iosfwd>
#include <memory>

#include "kit/time.h"
#include "kitext/rwestring.h"

class AttributeDictionary;
class AttributeFactory;
class CvExpression;
class DictionarySorter;
class Filter;
class FormFileEntry;
class RWOrdered;

class ReplayConfiguration {
  public:
    enum ReplayMode : int { MODE_ALL = 0, MODE_DISTINCT = 1, MODE_HIGHEST = 2, MODE_LOWEST = 3, MODE_UNDEFINED = 4 };

    // The defaults, then `entry` read as an initial update (null: defaults only).
    ReplayConfiguration(AttributeFactory* package, FormFileEntry* entry);
    ~ReplayConfiguration();
    ReplayConfiguration(const ReplayConfiguration&) = delete;
    ReplayConfiguration& operator=(const ReplayConfiguration&) = delete;

    // Reads the package's PACKAGE entry under `entry`; settings marked initial only (the
    // sizes, KEY, CLEAR, SORT) just with `initial`. Answers valid().
    int update(FormFileEntry* entry, int initial);

    // A new "REPLAY_CONFIGURATION" entry (the caller's) holding this package's state; the
    // second form adds the state under `parent`. `full` adds the initial-only settings.
    FormFileEntry* state(int full) const;
    void state(FormFileEntry& parent, int full) const;
    // state(1) as form-file text, indented by two blanks.
    void write(std::ostream& out) const;
    void write(RWEString& out) const;

    // --- Setters: each sets changed(); the four times recompute the slices ---------------
    void startTime(const RWTime& time);
    // An end not after the start is refused with its message.
    void endTime(const RWTime& time);
    // A value below 1 is refused with its message.
    void intervalInSeconds(int seconds);
    void lookbackInSeconds(int seconds);
    void mode(ReplayMode m);
    // By text (any letter case); a text that names no mode is refused with its message.
    void mode(const char* text);
    void showClears(int on);
    // Replaces the object filter; empty or null leaves none, an invalid one is dropped
    // with its message.
    void objectFilter(const char* text);

    // --- Getters ------------------------------------------------------------------------
    AttributeFactory* package() const { return _package; }
    RWEString packageName() const;
    int valid() const { return _valid; }
    // Whether the package takes part in a replay: its settings were read without fault.
    int replayable() const { return _valid; }
    int events() const { return _events; }
    int changed() const { return _changed; }
    void changed(int on) { _changed = on ? 1 : 0; }
    const RWTime& startTime() const { return _startTime; }
    const RWTime& endTime() const { return _endTime; }
    int intervalInSeconds() const { return _interval; }
    int lookbackInSeconds() const { return _lookback; }
    ReplayMode mode() const { return _mode; }
    int showClears() const { return _showClears; }
    int prefetchSize() const { return _prefetchSize; }
    int queryPoolSize() const { return _queryPoolSize; }
    int timeout() const { return _timeout; }
    int longSize() const { return _longSize; }
    int batchSize() const { return _batchSize; }
    int fixedInterval() const { return _fixedInterval; }
    int slices() const { return _slices; }
    RWEString objectFilter() const;
    bool hasObjectFilter() const { return _objectFilter != nullptr; }
    // The key expression's and clear filter's texts, empty when there is none.
    RWEString keyExpression() const;
    RWEString clearFilter() const;
    DictionarySorter& sorter() { return *_sorter; }

    RWEString modeAsString() const { return modeAsString(_mode); }
    static RWEString modeAsString(ReplayMode m);
    // MODE_UNDEFINED for a text that is none of the four.
    static ReplayMode modeFromString(const char* text);

    // --- Objects ------------------------------------------------------------------------
    // True without an object filter, else the filter's verdict.
    bool isWantedObject(AttributeDictionary* object) const;
    // The clear filter's verdict; false without one.
    bool isClear(AttributeDictionary* object) const;
    // The key expression's value as text; the object's id text when it gives none.
    RWEString calculateKey(AttributeDictionary* object) const;
    void sortObjects(RWOrdered& objects);

    // --- Slices -------------------------------------------------------------------------
    // 1 plus the intervals (the last one partial) from the start to the end; 1 when the
    // end is not after the start.
    int calculateSlices();
    // The times of one slice; false, with its message, for a number outside the slices.
    bool getSliceTimes(int slice, RWTime& from, RWTime& to) const;

    // The form of START_TIME and END_TIME.
    static const char* const _timeFormat;

  private:
    void error(const RWEString& text) const;
    void invalidValue(const char* name, const RWEString& text) const;
    // The integer of the entry's first value when it is one and at least `least` (and at
    // most `most` when that is not below `least`); false with its message otherwise.
    bool readInt(FormFileEntry& package, const char* name, int least, int most, int& out) const;
    bool readTime(FormFileEntry& package, const char* name, RWTime& out) const;
    bool readEvents(FormFileEntry& events, int initial);

    AttributeFactory* _package;
    int _valid = 0;
    int _events = 0;
    std::unique_ptr<Filter> _clearFilter;
    std::unique_ptr<Filter> _objectFilter;
    std::unique_ptr<CvExpression> _keyExpression;
    std::unique_ptr<DictionarySorter> _sorter;
    int _slices = 1;
    int _showClears = 0;
    int _prefetchSize = 2;
    int _queryPoolSize = 2;
    int _timeout = 60;
    int _longSize = 128;
    int _batchSize = 128;
    int _fixedInterval = 0;
    int _interval = 60;
    int _lookback = 3600;
    RWTime _startTime;
    RWTime _endTime;
    ReplayMode _mode = MODE_ALL;
    int _changed = 0;
};
