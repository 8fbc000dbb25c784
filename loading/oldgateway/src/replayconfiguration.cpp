#include "oldgateway/replayconfiguration.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

#include "formula/expression.h"
#include "formula/traversal.h"
#include "gwmodel/sorter.h"
#include "kit/collections.h"
#include "kit/ignorecase.h"
#include "oldgateway/attdictionary.h"
#include "oldgateway/attributefactory.h"
#include "sysutil/formfile.h"

namespace {

const char* const modeTexts[] = {"All", "Distinct", "Highest", "Lowest"};

FormFileEntry* child(const FormFileEntry& parent, const char* name) {
    for (size_t i = 0; i < parent.entries().entries(); ++i) {
        FormFileEntry* e = parent.entry(static_cast<int>(i));
        if (e && e->name() == name) return e;
    }
    return nullptr;
}

RWEString firstValue(const FormFileEntry& e) {
    return e.numberOfStrings() > 0 ? RWEString(e.string(0).data()) : RWEString();
}

}  // namespace

const char* const ReplayConfiguration::_timeFormat = "%m/%d/%Y %H:%M:%S";

ReplayConfiguration::ReplayConfiguration(AttributeFactory* package, FormFileEntry* entry)
    : _package(package), _sorter(std::make_unique<DictionarySorter>(*package)) {
    _endTime = RWTime::now();
    _startTime = _endTime - 3600;
    calculateSlices();
    if (entry) update(entry, 1);
}

ReplayConfiguration::~ReplayConfiguration() = default;

RWEString ReplayConfiguration::packageName() const {
    return _package ? _package->name() : RWEString();
}

void ReplayConfiguration::error(const RWEString& text) const {
    std::cerr << "Replay Error: " << text << std::endl;
}

void ReplayConfiguration::invalidValue(const char* name, const RWEString& text) const {
    error(RWEString("Invalid ") + name + " specified for package " + packageName() + " (" + text + ")");
}

bool ReplayConfiguration::readInt(FormFileEntry& package, const char* name, int least, int most,
                                  int& out) const {
    const FormFileEntry* e = child(package, name);
    if (!e) return true;
    const RWEString text = firstValue(*e);
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.data(), &end, 10);
    const bool number = !text.isNull() && end && *end == '\0' && errno == 0 && v >= INT_MIN && v <= INT_MAX;
    if (!number || v < least || (most >= least && v > most)) {
        invalidValue(name, text);
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

bool ReplayConfiguration::readTime(FormFileEntry& package, const char* name, RWTime& out) const {
    const FormFileEntry* e = child(package, name);
    if (!e) return true;
    const RWEString text = firstValue(*e);
    std::tm tm{};
    const char* end = ::strptime(text.data(), _timeFormat, &tm);
    if (end && *end == '\0') {
        tm.tm_isdst = -1;
        const RWTime t(&tm);
        if (t.isValid()) {
            out = t;
            return true;
        }
    }
    invalidValue(name, text);
    return false;
}

int ReplayConfiguration::update(FormFileEntry* entry, int initial) {
    if (initial) _valid = 0;
    if (!entry) return _valid;
    FormFileEntry* package = nullptr;
    for (size_t i = 0; i < entry->entries().entries() && !package; ++i) {
        FormFileEntry* e = entry->entry(static_cast<int>(i));
        if (e && e->name() == "PACKAGE" && e->numberOfStrings() > 0 && firstValue(*e) == packageName())
            package = e;
    }
    if (!package) return _valid;

    bool ok = readTime(*package, "START_TIME", _startTime);
    ok = readTime(*package, "END_TIME", _endTime) && ok;
    if (_startTime >= _endTime) {
        error("END_TIME must be > START_TIME for package " + packageName());
        ok = false;
    }
    ok = readInt(*package, "INTERVAL", 1, 0, _interval) && ok;
    if (const FormFileEntry* f = child(*package, "FILTER")) {
        _objectFilter.reset();
        const RWEString text = firstValue(*f);
        if (!text.isNull()) {
            auto filter = std::make_unique<Filter>(*_package, text, nullptr, 0, nullptr);
            RWEString why;
            if (filter->valid(why)) {
                _objectFilter = std::move(filter);
            } else {
                error("Invalid FILTER for package " + packageName() + " (" + why + ")");
                ok = false;
            }
        }
    }
    if (initial) {
        ok = readInt(*package, "PREFETCH_SIZE", 1, 0, _prefetchSize) && ok;
        ok = readInt(*package, "QUERY_POOL_SIZE", 1, 0, _queryPoolSize) && ok;
        ok = readInt(*package, "TIMEOUT", 1, 0, _timeout) && ok;
        ok = readInt(*package, "LONG_SIZE", 1, 0, _longSize) && ok;
        ok = readInt(*package, "BATCH_SIZE", 1, 0, _batchSize) && ok;
        ok = readInt(*package, "FIXED_INTERVAL", 0, 1, _fixedInterval) && ok;
    }
    if (FormFileEntry* events = child(*package, "EVENTS")) {
        _events = 1;
        ok = readEvents(*events, initial) && ok;
    }
    calculateSlices();
    _valid = ok ? 1 : 0;
    if (!initial) _changed = 1;
    return _valid;
}

bool ReplayConfiguration::readEvents(FormFileEntry& events, int initial) {
    bool ok = readInt(events, "LOOKBACK", 0, -1, _lookback);
    if (const FormFileEntry* m = child(events, "MODE")) {
        const RWEString text = firstValue(*m);
        const ReplayMode read = modeFromString(text.data());
        if (read == MODE_UNDEFINED) {
            invalidValue("MODE", text);
            ok = false;
        } else {
            _mode = read;
        }
    }
    ok = readInt(events, "SHOW_CLEARS", 0, 1, _showClears) && ok;
    if (!initial) return ok;

    const FormFileEntry* key = child(events, "KEY");
    const RWEString keyText = key ? firstValue(*key) : RWEString("Id");
    _keyExpression = std::make_unique<CvExpression>(keyText.data(), nullptr, _package);
    if (!_keyExpression->isValid()) {
        error("Invalid KEY Expression for package " + packageName() + " (" + _keyExpression->errorString() + ")");
        ok = false;
    }
    if (const FormFileEntry* clear = child(events, "CLEAR")) {
        _clearFilter = std::make_unique<Filter>(*_package, firstValue(*clear), nullptr, 0, nullptr);
        RWEString why;
        if (!_clearFilter->valid(why)) {
            error("Invalid CLEAR Filter for package " + packageName() + " (" + why + ")");
            ok = false;
        }
    } else {
        error("No CLEAR filter specified for package " + packageName());
        ok = false;
    }
    if (FormFileEntry* sort = child(events, "SORT")) {
        _sorter->clearAndDestroy();
        RWEString errors;
        if (!_sorter->addExpressions(sort, &errors)) {
            error("Errors in SORT block\n" + errors);
            ok = false;
        }
    }
    return ok;
}

// --- Writing -----------------------------------------------------------------------------------

FormFileEntry* ReplayConfiguration::state(int full) const {
    auto* top = new FormFileEntry("REPLAY_CONFIGURATION", 1, 1);
    state(*top, full);
    return top;
}

void ReplayConfiguration::state(FormFileEntry& parent, int full) const {
    FormFileEntry* p = parent.newentry("PACKAGE", packageName().data());
    p->addEntry("START_TIME", _startTime, _timeFormat);
    p->addEntry("END_TIME", _endTime, _timeFormat);
    p->addEntry("INTERVAL", _interval);
    p->addEntry("FILTER", objectFilter());
    if (full) {
        p->addEntry("PREFETCH_SIZE", _prefetchSize);
        p->addEntry("QUERY_POOL_SIZE", _queryPoolSize);
        p->addEntry("TIMEOUT", _timeout);
        p->addEntry("LONG_SIZE", _longSize);
        p->addEntry("BATCH_SIZE", _batchSize);
        p->addEntry("FIXED_INTERVAL", _fixedInterval);
    }
    if (!_events) return;
    FormFileEntry* e = p->newentry("EVENTS", nullptr);
    e->addEntry("LOOKBACK", _lookback);
    e->addEntry("MODE", modeAsString());
    if (full) {
        e->addEntry("KEY", keyExpression());
        e->addEntry("CLEAR", clearFilter());
    }
    e->addEntry("SHOW_CLEARS", _showClears);
    if (full && _sorter->entries() > 0) {
        FormFileEntry* sort = e->newentry("SORT", nullptr);
        for (int i = 0; i < _sorter->entries(); ++i) {
            const DictionarySortEntry* item = _sorter->entry(i);
            FormFileEntry* it = sort->newentry("ITEM", item->expressionString().data());
            it->addvalue(item->direction().data());
        }
    }
}

void ReplayConfiguration::write(std::ostream& out) const {
    const std::unique_ptr<FormFileEntry> top(state(1));
    top->write(out, 0, "  ");
}

void ReplayConfiguration::write(RWEString& out) const {
    std::ostringstream text;
    write(text);
    out = text.str().c_str();
}

// --- Setters -----------------------------------------------------------------------------------

void ReplayConfiguration::startTime(const RWTime& time) {
    _changed = 1;
    _startTime = time;
    calculateSlices();
}

void ReplayConfiguration::endTime(const RWTime& time) {
    _changed = 1;
    if (time <= _startTime) {
        error("END_TIME must be > START_TIME for package " + packageName());
        return;
    }
    _endTime = time;
    calculateSlices();
}

void ReplayConfiguration::intervalInSeconds(int seconds) {
    _changed = 1;
    if (seconds < 1) {
        invalidValue("INTERVAL", RWEString::format("%d", seconds));
        return;
    }
    _interval = seconds;
    calculateSlices();
}

void ReplayConfiguration::lookbackInSeconds(int seconds) {
    _changed = 1;
    _lookback = seconds;
    calculateSlices();
}

void ReplayConfiguration::mode(ReplayMode m) {
    _changed = 1;
    _mode = m;
}

void ReplayConfiguration::mode(const char* text) {
    _changed = 1;
    const ReplayMode m = modeFromString(text);
    if (m == MODE_UNDEFINED) {
        invalidValue("MODE", text ? text : "");
        return;
    }
    _mode = m;
}

void ReplayConfiguration::showClears(int on) {
    _changed = 1;
    _showClears = on;
}

void ReplayConfiguration::objectFilter(const char* text) {
    _changed = 1;
    _objectFilter.reset();
    if (!text || !*text) return;
    auto filter = std::make_unique<Filter>(*_package, text, nullptr, 0, nullptr);
    RWEString why;
    if (!filter->valid(why)) {
        error(RWEString("Invalid FILTER \"") + text + "\" for package " + packageName());
        return;
    }
    _objectFilter = std::move(filter);
}

// --- Getters -----------------------------------------------------------------------------------

RWEString ReplayConfiguration::objectFilter() const {
    return _objectFilter ? _objectFilter->asString(0) : RWEString();
}

RWEString ReplayConfiguration::keyExpression() const {
    return _keyExpression ? _keyExpression->asString(0) : RWEString();
}

RWEString ReplayConfiguration::clearFilter() const {
    return _clearFilter ? _clearFilter->asString(0) : RWEString();
}

RWEString ReplayConfiguration::modeAsString(ReplayMode m) {
    return m >= MODE_ALL && m <= MODE_LOWEST ? RWEString(modeTexts[m]) : RWEString("UNDEFINED");
}

ReplayConfiguration::ReplayMode ReplayConfiguration::modeFromString(const char* text) {
    for (int m = MODE_ALL; m <= MODE_LOWEST; ++m)
        if (text && rwEqualIgnoreCase(text, modeTexts[m])) return static_cast<ReplayMode>(m);
    return MODE_UNDEFINED;
}

// --- Objects -----------------------------------------------------------------------------------

bool ReplayConfiguration::isWantedObject(AttributeDictionary* object) const {
    if (!_objectFilter) return true;
    return object && _objectFilter->apply(Filterable(object)) == 1;
}

bool ReplayConfiguration::isClear(AttributeDictionary* object) const {
    return _clearFilter && object && _clearFilter->apply(Filterable(object)) == 1;
}

RWEString ReplayConfiguration::calculateKey(AttributeDictionary* object) const {
    if (!object) return RWEString();
    if (_keyExpression) {
        Filterable f(object);
        const CvValue v = _keyExpression->evaluate(&f);
        if (!v.isNull()) {
            RWEString text;
            v.valueAsString(text);
            return text;
        }
    }
    return object->idValueText();
}

void ReplayConfiguration::sortObjects(RWOrdered& objects) {
    _sorter->sort(objects, nullptr);
}

// --- Slices ------------------------------------------------------------------------------------

int ReplayConfiguration::calculateSlices() {
    // Signed: an end before the start gives the look-back slice only.
    const long long span = static_cast<long long>(_endTime.seconds()) - static_cast<long long>(_startTime.seconds());
    const long long interval = _interval > 0 ? _interval : 1;
    const long long count = span > 0 ? 1 + (span + interval - 1) / interval : 1;
    _slices = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    return _slices;
}

bool ReplayConfiguration::getSliceTimes(int slice, RWTime& from, RWTime& to) const {
    if (slice < 0 || slice >= _slices) {
        std::cerr << "Replay Error: Invalid Slice number " << slice << " for package " << packageName()
                  << std::endl;
        return false;
    }
    if (slice == 0) {
        from = _startTime - _lookback;
        to = _startTime;
        return true;
    }
    from = _startTime + static_cast<long>(slice - 1) * _interval;
    to = from + _interval;
    if (to > _endTime) to = _endTime;
    return true;
}

// --- The package's settings ---------------------------------------------------------------------

ReplayConfiguration* AttributeFactory::replayConfiguration(FormFileEntry* entry) {
    _replayConfiguration = std::make_unique<ReplayConfiguration>(this, entry);
    return _replayConfiguration.get();
}

int AttributeFactory::replayable() const {
    return _replayConfiguration ? _replayConfiguration->replayable() : 0;
}
