// Antennas, voice LAFs and channels: what each takes from its row, the record form of a
// voice LAF, the order and ownership of their lists, and the probe search.
#include "qsxstudy/networkentities.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kitext/tokenizer.h"

namespace {

// A row as the answer parser hands it: fields separated by '|'.
CvStringTokenizer row(const char* text) { return CvStringTokenizer(text, '|', 0, '\x7f'); }

Channel* channelOf(const char* text) {
    CvStringTokenizer r = row(text);
    return new Channel(r);
}

VoiceLAF* voiceLAFOf(const char* text) {
    CvStringTokenizer r = row(text);
    return new VoiceLAF(r);
}

std::vector<std::string> keysOf(const RWSortedVector& list) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < list.entries(); ++i)
        keys.push_back(static_cast<const VoiceLAF*>(list(i))->fullKey().str());
    return keys;
}

TEST(NetworkEntities, AnAntennaListsItsVoiceLAFsByFullKeyBytes) {
    CvStringTokenizer r = row("1-2-7-1|9001|1");
    Antenna antenna(r);
    EXPECT_EQ(antenna.fullKey(), "1-2-7-1");
    EXPECT_EQ(antenna.instanceId(), "9001");
    EXPECT_EQ(antenna.localKey(), "1");
    EXPECT_TRUE(antenna.voiceLAFs().isEmpty());

    antenna.addVoiceLAF(voiceLAFOf("1-2-7-1-2|502|2|1|1"));
    antenna.addVoiceLAF(voiceLAFOf("1-2-7-1-1|501|1|1|1"));
    EXPECT_EQ(keysOf(antenna.voiceLAFs()), (std::vector<std::string>{"1-2-7-1-1", "1-2-7-1-2"}));
    // Byte order, not numeric: "10" sorts before "2".
    antenna.addVoiceLAF(voiceLAFOf("1-2-7-1-10|510|10|1|1"));
    EXPECT_EQ(keysOf(antenna.voiceLAFs()),
              (std::vector<std::string>{"1-2-7-1-1", "1-2-7-1-10", "1-2-7-1-2"}));
}

TEST(NetworkEntities, AVoiceLAFTakesItsFlagsAsAtoiReadsThem) {
    const struct {
        const char* row;
        int seqth;
        int seqthT;
    } cases[] = {{"1-2-7-1-1|501|1|1|1", 1, 1}, {"1-2-7-1-1|501|1|0|1", 0, 1},
                 {"1-2-7-1-1|501|1|x|2b", 0, 2}, {"1-2-7-1-1|501|1||", 0, 0},
                 {"1-2-7-1-1|501|1", 0, 0}};
    for (const auto& c : cases) {
        std::unique_ptr<VoiceLAF> v(voiceLAFOf(c.row));
        EXPECT_EQ(v->fullKey(), "1-2-7-1-1") << c.row;
        EXPECT_EQ(v->instanceId(), "501") << c.row;
        EXPECT_EQ(v->localKey(), "1") << c.row;
        EXPECT_EQ(v->seqth(), c.seqth) << c.row;
        EXPECT_EQ(v->seqthT(), c.seqthT) << c.row;
        EXPECT_TRUE(v->ampsChannels().isEmpty());
        EXPECT_TRUE(v->tdmaChannels().isEmpty());
        EXPECT_EQ(v->stopCommand(), "");
    }
}

TEST(NetworkEntities, TheStopCommandRecordHoldsOnlyItsInstanceId) {
    VoiceLAF record("811");
    EXPECT_EQ(record.fullKey(), "");
    EXPECT_EQ(record.instanceId(), "811");
    EXPECT_EQ(record.localKey(), "0");
    EXPECT_EQ(record.seqth(), 0);
    EXPECT_EQ(record.seqthT(), 0);
    EXPECT_TRUE(record.ampsChannels().isEmpty());
    EXPECT_TRUE(record.tdmaChannels().isEmpty());
    EXPECT_EQ(record.stopCommand(), "");
    record.stopCommand("/omp/bin/FTplmstop -w scoping4 -m 1 -c 7 -a 1 -g 1 &");
    EXPECT_EQ(record.stopCommand(), "/omp/bin/FTplmstop -w scoping4 -m 1 -c 7 -a 1 -g 1 &");
}

TEST(NetworkEntities, ChannelsFromRowsAndFromANumber) {
    std::unique_ptr<Channel> read(channelOf("411|3|2|tdma"));
    EXPECT_EQ(read->value(), 0);  // the reader sets the sort key
    EXPECT_EQ(read->channelNumber(), 411);
    EXPECT_EQ(read->radioNumber(), 3);
    EXPECT_EQ(read->memberNumber(), 2);
    EXPECT_EQ(read->technology(), "tdma");

    std::unique_ptr<Channel> odd(channelOf("12abc|x||AMPS"));
    EXPECT_EQ(odd->channelNumber(), 12);
    EXPECT_EQ(odd->radioNumber(), 0);
    EXPECT_EQ(odd->memberNumber(), 0);
    EXPECT_EQ(odd->technology(), "AMPS");

    Channel probe(333);
    EXPECT_EQ(probe.value(), 333);
    EXPECT_EQ(probe.channelNumber(), 333);
    EXPECT_EQ(probe.radioNumber(), 0);
    EXPECT_EQ(probe.memberNumber(), 0);
    EXPECT_EQ(probe.technology(), "");
}

TEST(NetworkEntities, FindAnswersTheProbeWhenEitherListHoldsItsKey) {
    VoiceLAF v("501");
    Channel* amps = channelOf("10|2|3|amps");
    amps->value(10);
    v.ampsChannels().insert(amps);
    Channel* tdma = channelOf("20|1|2|tdma");
    tdma->value(-20);
    v.tdmaChannels().insert(tdma);

    Channel first(10), second(-20), absent(20);
    EXPECT_EQ(v.find(&first), &first);
    EXPECT_EQ(v.find(&second), &second);
    EXPECT_EQ(v.find(&absent), nullptr);  // the key, not the channel number, is compared
}

// Built and destroyed whole: AddressSanitizer reports a channel or voice LAF freed twice
// or never.
TEST(NetworkEntities, AnAntennaFreesItsVoiceLAFsAndTheirChannelsOnce) {
    CvStringTokenizer r = row("1-2-7-1|9001|1");
    auto antenna = std::make_unique<Antenna>(r);
    for (const char* key : {"1-2-7-1-1|501|1|1|1", "1-2-7-1-2|502|2|0|0"}) {
        VoiceLAF* v = voiceLAFOf(key);
        for (int n : {10, 30, 30}) {
            Channel* c = new Channel(n);
            v->ampsChannels().insert(c);
        }
        Channel* c = channelOf("20|1|2|tdma");
        c->value(20);
        v->tdmaChannels().insert(c);
        antenna->addVoiceLAF(v);
    }
    ASSERT_EQ(antenna->voiceLAFs().entries(), 2u);
    EXPECT_EQ(static_cast<const VoiceLAF*>(antenna->voiceLAFs()(1))->ampsChannels().entries(), 3u);
    antenna.reset();
}

}  // namespace
