#include <gtest/gtest.h>

#include <climits>

#include "midi/midfil.h"
#include "midifix.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"

namespace {

const std::string badfile = "Cmidfil::rdmidi\nError while reading midi file";
const std::string badtrack = "Ctrack::rdmidi\nBad data in midi file";
const std::string badvnum = "Ctrack::rdmidi\nError while reading Vnum";
const std::string norunning = "Ctrack::rdmidi\nMissing running status";
const std::string badmeta = "Cmetaev::rdmidi\nError while reading meta event";
const std::string badsysex = "Csysexev::rdmidi\nError while reading system exclusive";

std::vector<std::string> texts(const Cmsgrec& rec) {
    std::vector<std::string> out;
    for (const auto& b : rec.boxes) {
        EXPECT_EQ(b.caption, "Error!");
        EXPECT_EQ(b.icon, plat::mbicon::error);
        out.push_back(b.text);
    }
    return out;
}

// One track whose body the caller writes.
template <class F>
std::vector<uint8_t> onetrack(F body, uint16_t division = 96) {
    Cmidiwriter w(division);
    w.track();
    body(w);
    return w.bytes();
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

TEST(Midireader, EventsKeepFileOrderTimesAndFields) {
    Cmidiwriter w(96, 0);
    w.track();
    w.noteon(0, 3, 60, 100);
    w.program(10, 3, 24);
    w.event(5, {0xf0, 0x03, 0x7e, 0x7f, 0xf7});
    w.meta(0, 0x03, "Lead");
    w.meta(1, 0x07, "");
    w.tempo(4, 500000);
    w.meta(0, 0x51, std::string("\x07\xa1", 2));  // Set Tempo of the wrong length
    w.event(3, {0xef, 0x00, 0x40});
    w.endtrack(100);
    Cmsgrec rec;
    bool ok;
    auto mf = readbytes(w.bytes(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(mf->loaded);
    EXPECT_TRUE(rec.boxes.empty());
    EXPECT_EQ(mf->format, 0);
    EXPECT_EQ(mf->ntracks, 1);
    EXPECT_EQ(mf->division, 96);
    ASSERT_EQ(mf->tracks.size(), 1u);
    const Ctrack& t = *mf->tracks[0];
    auto ev = events(t);
    ASSERT_EQ(ev.size(), 9u);
    ASSERT_EQ(t.evs.size(), 9u);
    for (size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i], t.evs[i].get());
        EXPECT_EQ(ev[i]->prev, i ? ev[i - 1] : nullptr);
    }
    EXPECT_EQ(t.tail, ev.back());

    struct { int time, kind, status, cmd, chan, d1, d2, metatyp; uint32_t len, tempo; } want[] = {
        {0, 0, 0x93, 9, 3, 60, 100, 0, 0, 0},
        {10, 0, 0xc3, 12, 3, 24, 0, 0, 0, 0},
        {15, 1, 0, 0, 0, 0, 0, 0, 3, 0},
        {15, 2, 0, 0, 0, 0, 0, 3, 4, 0},
        {16, 2, 0, 0, 0, 0, 0, 7, 0, 0},
        {20, 2, 0, 0, 0, 0, 0, 0x51, 3, 500000},
        {20, 2, 0, 0, 0, 0, 0, 0x51, 2, 0},
        {23, 0, 0xef, 14, 15, 0, 0x40, 0, 0, 0},
        {123, 2, 0, 0, 0, 0, 0, 0x2f, 0, 0},
    };
    for (size_t i = 0; i < ev.size(); ++i) {
        SCOPED_TRACE(i);
        const Cmidev* e = ev[i];
        EXPECT_EQ(e->time, want[i].time);
        EXPECT_EQ(e->kind(), want[i].kind);
        EXPECT_EQ(e->status(), want[i].status);
        EXPECT_EQ(e->cmd(), want[i].cmd);
        EXPECT_EQ(e->chan(), want[i].chan);
        EXPECT_EQ(e->data1(), want[i].d1);
        EXPECT_EQ(e->data2(), want[i].d2);
        EXPECT_EQ(e->metatyp(), want[i].metatyp);
        EXPECT_EQ(e->len(), want[i].len);
        EXPECT_EQ(e->tempo(), want[i].tempo);
    }
    // Sysex data: the F0 byte, then the length bytes. Meta data: exactly len bytes; none at length 0.
    EXPECT_EQ(std::vector<uint8_t>(ev[2]->data(), ev[2]->data() + 4), (std::vector<uint8_t>{0xf0, 0x7e, 0x7f, 0xf7}));
    EXPECT_EQ(text(ev[3]), "Lead");
    EXPECT_EQ(ev[4]->data(), nullptr);
    EXPECT_EQ(ev[0]->data(), nullptr);
}

TEST(Midireader, LyricsTrackIsTheOneWithMostTextOrLyricEvents) {
    // (events per track as {text, lyric}) -> (lyrtrk, lyrtyp)
    struct Case {
        std::vector<std::pair<int, int>> trk;
        uint32_t lyrtrk, lyrtyp;
    } cases[] = {
        {{{10, 0}, {0, 10}}, 0, 1},         // equal counts: the earlier track wins
        {{{0, 10}, {10, 0}}, 0, 5},
        {{{10, 12}}, 0, 5},                 // more lyric than text events in one track
        {{{7, 7}}, 0, 1},                   // equal within one track: text wins
        {{{0, 0}, {2, 0}, {0, 3}}, 2, 5},
        {{{0, 0}, {0, 0}}, 0, 0},           // no text at all
    };
    for (const auto& c : cases) {
        Cmidiwriter w;
        for (auto [nt, nl] : c.trk) {
            w.track();
            w.noteon(0, 0, 60, 90);
            for (int i = 0; i < nt; ++i) w.text(1, "t");
            for (int i = 0; i < nl; ++i) w.lyric(1, "l");
            w.endtrack();
        }
        bool ok;
        auto mf = readbytes(w.bytes(), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(mf->lyrtrk, c.lyrtrk);
        EXPECT_EQ(mf->lyrtyp, c.lyrtyp);
        EXPECT_EQ(mf->tracks.back()->ntext, uint32_t(c.trk.back().first));
        EXPECT_EQ(mf->tracks.back()->nlyric, uint32_t(c.trk.back().second));
    }
}

TEST(Midireader, RunningStatus) {
    // A meta event and a real-time byte keep the running status.
    auto b = onetrack([](Cmidiwriter& w) {
        w.noteon(0, 2, 60, 100);
        w.raw({0x05, 62, 101});           // running status
        w.text(0, "x");
        w.raw({0x00, 64, 102});           // after a meta event
        w.raw({0x00, 0xf8, 0x00, 65, 0});  // real-time byte, then running status
        w.endtrack();
    });
    bool ok;
    auto mf = readbytes(b, &ok);
    ASSERT_TRUE(ok);
    auto ev = events(*mf->tracks[0]);
    ASSERT_EQ(ev.size(), 6u);
    for (int i : {1, 3, 4}) {
        EXPECT_EQ(ev[i]->status(), 0x92);
        EXPECT_EQ(ev[i]->kind(), 0);
    }
    EXPECT_EQ(ev[4]->data1(), 65);
    EXPECT_EQ(ev[1]->time, 5);

    // A sysex event or a system common message clears it; so does the start of a track.
    std::vector<std::vector<uint8_t>> clearers = {{0x00, 0xf0, 0x01, 0xf7}, {0x00, 0xf7, 0x00},
                                                  {0x00, 0xf1, 0x10}, {0x00, 0xf2, 0x01, 0x02},
                                                  {0x00, 0xf3, 0x05}, {0x00, 0xf6}, {}};
    for (const auto& c : clearers) {
        auto b = onetrack([&](Cmidiwriter& w) {
            if (!c.empty()) w.noteon(0, 0, 60, 100);
            w.raw(c);
            w.raw({0x00, 61, 100});
            w.endtrack();
        });
        Cmsgrec rec;
        bool ok;
        auto mf = readbytes(b, &ok);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(mf->loaded);
        EXPECT_EQ(texts(rec), (std::vector<std::string>{norunning, badfile}));
        // Events read before the failure stay.
        EXPECT_EQ(mf->tracks[0]->size(), c.empty() ? 0u : (c[1] == 0xf0 || c[1] == 0xf7) ? 2u : 1u);
    }
}

TEST(Midireader, OneByteMessagesAndDataBytes) {
    auto b = onetrack([](Cmidiwriter& w) {
        w.raw({0x00, 0xd1, 0x40, 0x00, 0x30});  // channel pressure, then again by running status
        w.raw({0x00, 0x91, 0x3c, 0x90});        // a status byte in a data byte's place reads as 127
        w.endtrack();
    });
    bool ok;
    auto mf = readbytes(b, &ok);
    ASSERT_TRUE(ok);
    auto ev = events(*mf->tracks[0]);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[1]->status(), 0xd1);
    EXPECT_EQ(ev[1]->data1(), 0x30);
    EXPECT_EQ(ev[1]->data2(), 0);
    EXPECT_EQ(ev[2]->data2(), 0x7f);
}

TEST(Midireader, HeaderLengths) {
    Cmidiwriter w;
    w.track();
    w.noteon(0, 0, 60, 1);
    w.endtrack();
    // A header of 10 bytes: four extra bytes before the first track.
    auto b = w.bytes();
    b[7] = 10;
    b.insert(b.begin() + 14, {'M', 'T', 'r', 'k'});
    bool ok;
    auto mf = readbytes(b, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(mf->tracks.size(), 1u);

    // Below 6, beyond the file, a wrong identifier, a short header, nothing at all.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::string> boxes;
    } cases[] = {
        {"length 5", w.bytes(), {badfile}},
        {"length past the end", w.bytes(), {badtrack, badfile}},
        {"not MThd", w.bytes(), {badfile}},
        {"short header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0}, {badfile}},
        {"short identifier", {'M', 'T', 'h'}, {badfile}},
        {"empty", {}, {badfile}},
    };
    cases[0].bytes[7] = 5;
    put32(cases[1].bytes, 4, 0xfffffff0);
    cases[2].bytes[3] = 'D';
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cmsgrec rec;
        auto mf = readbytes(c.bytes, &ok);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(mf->loaded);
        EXPECT_EQ(texts(rec), c.boxes);
    }
}

TEST(Midireader, ChunkEnds) {
    // A chunk used up by its last event ends the track without an End of Track; a zero-length
    // chunk is an empty track; chunks beyond the header's count are not read.
    Cmidiwriter w;
    w.track();
    w.noteon(0, 0, 60, 1);
    w.track();
    w.track();
    w.raw({0x00, 0x42});  // would fail: no running status
    auto b = w.bytes();
    b[11] = 2;            // the header says two tracks
    bool ok;
    auto mf = readbytes(b, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(mf->tracks.size(), 2u);
    EXPECT_EQ(mf->tracks[0]->size(), 1u);
    EXPECT_EQ(mf->tracks[1]->size(), 0u);
    EXPECT_EQ(mf->tracks[1]->head, nullptr);

    // Fewer tracks in the file than the header says.
    b[11] = 4;
    Cmsgrec rec;
    mf = readbytes(b, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(texts(rec), (std::vector<std::string>{norunning, badfile}));
}

TEST(Midireader, ForeignChunksAreSkipped) {
    Cmidiwriter w;
    w.track();
    w.noteon(0, 0, 60, 1);
    w.track();
    w.noteon(0, 1, 61, 1);
    auto b = w.bytes();
    std::vector<uint8_t> junk{'J', 'u', 'n', 'k', 0, 0, 0, 3, 'a', 'b', 'c'};
    b.insert(b.begin() + 14, junk.begin(), junk.end());
    b.insert(b.begin() + 14 + 11 + 12, junk.begin(), junk.end());  // after the first track
    bool ok;
    auto mf = readbytes(b, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(mf->tracks.size(), 2u);
    EXPECT_EQ(mf->tracks[1]->head->chan(), 1);

    // Not a chunk identifier, or a foreign chunk longer than the file: bad data.
    for (auto id : {std::vector<uint8_t>{0x00, 0x90, 0x3c, 0x40}, std::vector<uint8_t>{'J', 'u', 'n', 'k'}}) {
        auto c = w.bytes();
        std::vector<uint8_t> chunk = id;
        chunk.insert(chunk.end(), {0, 0, 0x10, 0});
        c.insert(c.begin() + 14, chunk.begin(), chunk.end());
        Cmsgrec rec;
        auto mf = readbytes(c, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(texts(rec), (std::vector<std::string>{badtrack, badfile}));
        EXPECT_EQ(mf->tracks.size(), 1u);
    }
}

TEST(Midireader, VariableLengthNumbers) {
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        std::vector<std::string> boxes;
    } cases[] = {
        {"four bytes with the top bit set", {0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1}, {badvnum, badfile}},
        {"delta cut by the chunk end", {0x00, 0x90, 60, 1, 0x81}, {badvnum, badfile}},
        {"meta length cut by the chunk end", {0x00, 0xff, 0x01, 0x82}, {badvnum, badfile}},
        {"sysex length cut by the chunk end", {0x00, 0xf0}, {badvnum, badfile}},
        {"longest delta", {0xff, 0xff, 0xff, 0x7f, 0x90, 60, 1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A second track after it: the reader must not run into it.
        Cmidiwriter w;
        w.track();
        w.raw(c.body);
        w.track();
        w.endtrack();
        Cmsgrec rec;
        bool ok;
        auto mf = readbytes(w.bytes(), &ok);
        EXPECT_EQ(ok, c.boxes.empty());
        EXPECT_EQ(texts(rec), c.boxes);
        if (ok) {
            EXPECT_EQ(mf->tracks[0]->head->time, 0x0fffffff);
        }
    }
}

TEST(Midireader, LengthsThatOverrunTheChunk) {
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        std::vector<std::string> boxes;
    } cases[] = {
        {"meta", {0x00, 0xff, 0x01, 0x05, 'a', 'b'}, {badmeta, badfile}},
        {"meta, huge", {0x00, 0xff, 0x01, 0xff, 0xff, 0xff, 0x7f, 'a'}, {badmeta, badfile}},
        {"sysex", {0x00, 0xf0, 0x05, 1, 2}, {badsysex, badfile}},
        {"sysex, huge", {0x00, 0xf7, 0xff, 0xff, 0xff, 0x7f, 1}, {badsysex, badfile}},
        {"data byte", {0x00, 0x90, 60}, {badtrack, badfile}},
        {"meta type", {0x00, 0xff}, {badtrack, badfile}},
        {"system common data", {0x00, 0xf2, 0x01}, {badtrack, badfile}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cmidiwriter w;
        w.track();
        w.raw(c.body);
        w.track();  // the bytes of a following track must not be taken
        w.text(0, "next track");
        w.endtrack();
        Cmsgrec rec;
        bool ok;
        auto mf = readbytes(w.bytes(), &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(texts(rec), c.boxes);
        EXPECT_EQ(mf->tracks.size(), 1u);
        EXPECT_EQ(mf->tracks[0]->size(), 0u);
    }
}

TEST(Midireader, FileEndingInsideTheFinalEndOfTrack) {
    Cmidiwriter w;
    w.track();
    w.noteon(0, 0, 60, 1);
    w.endtrack();
    w.track();
    w.lyric(0, "la");
    w.noteon(5, 0, 60, 1);
    w.endtrack(7);
    const auto whole = w.bytes();

    // The length byte missing (the common case), or type and length missing.
    auto b = whole;
    b.pop_back();
    bool ok;
    Cmsgrec rec;
    auto mf = readbytes(b, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(rec.boxes.empty());
    ASSERT_EQ(mf->tracks.size(), 2u);
    const Cmidev* eot = mf->tracks[1]->tail;
    EXPECT_EQ(eot->metatyp(), 0x2f);
    EXPECT_EQ(eot->time, 12);
    EXPECT_EQ(eot->len(), 0u);
    EXPECT_EQ(mf->lyrtyp, 5u);
    EXPECT_EQ(mf->lyrtrk, 1u);

    // An End of Track that claims data the file lacks ends there too. The second chunk's length
    // is at byte 34 (header 14, first chunk 8 + 8).
    b = whole;
    b.back() = 2;
    put32(b, 34, 16);
    mf = readbytes(b, &ok);
    EXPECT_TRUE(ok);

    // Anything else cut by the end of the file fails as before.
    struct Case {
        size_t cut;
        std::vector<std::string> boxes;
    } cases[] = {
        {2, {badtrack, badfile}},  // before the meta type byte
        {3, {badtrack, badfile}},  // before the status byte
        {4, {badvnum, badfile}},   // before the delta of the End of Track
        {5, {badtrack, badfile}},  // inside the note
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        auto b = whole;
        b.resize(b.size() - c.cut);
        Cmsgrec rec;
        readbytes(b, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(texts(rec), c.boxes);
    }
    // Within the file the chunk length holds: an End of Track cut by its own chunk fails.
    b = whole;
    put32(b, 34, 13);
    b.push_back(0);
    {
        Cmsgrec rec;
        readbytes(b, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(texts(rec), (std::vector<std::string>{badvnum, badfile}));
    }
}

TEST(Midireader, TimesStopAtTheLargestTick) {
    auto b = onetrack([](Cmidiwriter& w) {
        for (int i = 0; i < 10; ++i) w.noteon(0x0fffffff, 0, 60, 1);
    });
    bool ok;
    auto mf = readbytes(b, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(mf->tracks[0]->tail->time, INT32_MAX);
}

TEST(Midireader, ReadsFromTheFileAndReportsAMissingOne) {
    Ctmpdir dir;
    Cmidiwriter w;
    w.track();
    w.noteon(0, 0, 60, 1);
    ASSERT_TRUE(w.save(dir.file("a.mid")));
    Cmidfil mf(dir.file("a.mid"));
    EXPECT_TRUE(mf.rdmidi());
    EXPECT_EQ(mf.fh, -1);
    EXPECT_EQ(mf.path, dir.file("a.mid"));

    for (std::string p : {dir.file("none.mid"), dir.path()}) {
        Cmsgrec rec;
        Cmidfil bad(p);
        EXPECT_FALSE(bad.rdmidi());
        EXPECT_FALSE(bad.loaded);
        EXPECT_EQ(texts(rec), (std::vector<std::string>{badfile}));
    }
}
