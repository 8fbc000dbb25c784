#include "eventhub/eventtranslator.h"

#include <vector>

#include "eventhub/eventgroup.h"
#include "eventhub/eventmatch.h"
#include "eventtrace.h"
#include "gwmodel/events.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "sysutil/formfile.h"

using eventhub::inputTrace;
using eventhub::trace;

EventTranslator::EventTranslator() {
    if (inputTrace().level() >= 2) trace("EventTranslator::EventTranslator(..)", "");
    _table.reserve(1024);
}

EventTranslator::~EventTranslator() {
    if (inputTrace().level() >= 2) trace("EventTranslator::~EventTranslator(..)", "");
}

int EventTranslator::addTranslation(EventMatchMaker& matchMaker, FormFileEntry& entry) {
    if (inputTrace().level() >= 2) trace("EventTranslator::addTranslation(..)", "");
    LockGuard guard(monitor());
    const RWEString source(entry.string(0));
    if (!matchMaker.willAcceptEvent(source))
        throw CvException("ERROR: Source Event \"" + source +
                          "\" in TRANSLATE clause is impossible within its parent GROUP");
    // Every target is decoded before any is added, so that a refused entry adds nothing.
    std::vector<std::unique_ptr<CvEvent>> targets;
    for (int i = 1; i < entry.numberOfStrings(); ++i) {
        const RWEString text(entry.string(i));
        std::unique_ptr<CvEvent> event(CvEvent::buildMessage(text));
        if (!event) throw CvException("ERROR: invalid TRANSLATE target " + text);
        targets.push_back(std::move(event));
    }
    auto& group = _table[std::string(source.data(), source.length())];
    if (!group) group = std::make_unique<EventGroup>();
    auto& events = group->events();
    for (auto& target : targets) {
        bool listed = false;
        for (size_t i = 0; i < events.entries() && !listed; ++i) listed = *events[i] == *target;
        if (!listed) events.append(target.release());
    }
    return 1;
}

int EventTranslator::translateEvent(const CvEvent& event, RWOrdered& out) {
    if (inputTrace().level() >= 2) trace("EventTranslator::translateEvent(..)", "");
    const RWEString name = event.getId();
    LockGuard guard(monitor());
    const auto found = _table.find(std::string(name.data(), name.length()));
    if (found == _table.end()) return 0;
    const auto& targets = found->second->events();
    const int instances = event.getInstances();
    for (size_t i = 0; i < targets.entries(); ++i) {
        std::unique_ptr<CvEvent> copy(targets[i]->clone());
        copy->setInstances(instances);
        out.insert(copy.get());
        copy.release();
    }
    return static_cast<int>(targets.entries());
}
