#include <gtest/gtest.h>

#include "lyrfix.h"
#include "video/font.h"

namespace {

// A host that only records: slot drawing marks a line as sung as far as the current syllable goes,
// the way the real hosts do, so the engine's state moves as it would on screen.
class Chost : public Clyrpag {
public:
    explicit Chost(Csong& s, double start = 0) : Clyrpag(s.mf->division) {
        seek(s.list.head, start);
        advance();
        startclock();
    }
    uint32_t now = 0;
    int bars = 0;
    std::vector<int> drawn, wiped;
    void at(uint32_t ms) {
        now = ms;
        if (state == pagepause) {
            if (pauseend <= now) {
                advance();
                drawslot(2);
                longgapcheck();
            } else {
                countdowntick();
            }
        } else {
            dispatch(ms * 1000.0);
        }
    }

protected:
    void drawslot(int i) override {
        drawn.push_back(i);
        if (i == barslot) {
            ++bars;
            return;
        }
        Cslot& s = slots[i];
        if (s.state != slotsing) return;
        size_t k = 0;
        if (cursyl)
            while (k < s.sylls.size() && s.sylls[k].node->time <= cursyl->time) {
                if (s.sylls[k++].node == cursyl) break;
            }
        if (k >= s.sylls.size()) s.state = slotsung;
    }
    void wipeslot(int i) override { wiped.push_back(i); }
    uint32_t nowms() override { return now; }
};

std::vector<std::string> listtexts(const Cevlist& l) {
    std::vector<std::string> v;
    for (const Cevnode* n = l.head; n; n = n->next) {
        int mt = n->ev->metatyp();
        if (mt == 1 || mt == 5) v.emplace_back(reinterpret_cast<const char*>(n->ev->data()), n->ev->len());
    }
    return v;
}

}  // namespace

TEST(Bldlist, KeepsOnlyLyricsOfTheLyricsTrack) {
    // Text-type song: tags and tick-0 text left out, other meta events kept.
    Csong a = mksong({{0, "Title"}, {480, "@KMIDI KARAOKE FILE"}, {500, "Hel"}, {600, "lo"}}, 0, {{0, 500000}});
    EXPECT_EQ(a.mf->lyrtyp, 1u);
    EXPECT_EQ(listtexts(a.list), (std::vector<std::string>{"Hel", "lo"}));
    int tempos = 0, eots = 0;
    for (const Cevnode* n = a.list.head; n; n = n->next) {
        tempos += n->ev->metatyp() == 0x51;
        eots += n->ev->metatyp() == 0x2f;
    }
    EXPECT_EQ(tempos, 1);
    EXPECT_EQ(eots, 2);

    // Lyric-type song: type 1 events of the track and lyric events starting with a line feed go.
    Csong b = mksong({{100, "@Tag", 1}, {200, "Hel", 5}, {300, "\nx", 5}, {400, "lo", 5}, {480, "@ok", 5}});
    EXPECT_EQ(b.mf->lyrtyp, 5u);
    EXPECT_EQ(listtexts(b.list), (std::vector<std::string>{"Hel", "lo", "@ok"}));
}

TEST(Lyrpag, LineBreaks) {
    struct Ccase {
        const char* name;
        std::vector<Clyrev> ev;
        std::vector<std::string> line1, line2;
    } cases[] = {
        {"slash", {{1000, "Hel"}, {1500, "lo"}, {2000, "/world"}}, {"Hel", "lo"}, {"world"}},
        {"backslash", {{1000, "Hel"}, {1500, "lo"}, {2000, "\\world"}}, {"Hel", "lo"}, {"world"}},
        {"carriage return loses its text", {{1000, "Hi"}, {1500, "\rHello"}, {2000, "There"}}, {"Hi"}, {"There"}},
        {"lone slash opens no empty line", {{1000, "/"}, {1200, "A"}, {1400, "B"}, {2000, "/C"}}, {"A", "B"}, {"C"}},
        {"line feeds are text", {{1000, "A\n"}, {1200, "B"}, {2000, "/C"}}, {"A\n", "B"}, {"C"}},
    };
    for (auto& c : cases) {
        Csong s = mksong(c.ev);
        Chost h(s);
        EXPECT_EQ(h.state, 2) << c.name;
        EXPECT_EQ(texts(h.slots[2]), c.line1) << c.name;
        EXPECT_EQ(texts(h.slots[3]), c.line2) << c.name;
        EXPECT_EQ(h.slots[2].state, slotsing) << c.name;
        EXPECT_EQ(h.slots[3].state, slotwait) << c.name;
    }
}

TEST(Lyrpag, LongSyllableIsCutAndTextDecoded) {
    Csong s = mksong({{1000, std::string(300, 'x')},
                      {1100, "Espa\xf1ol"},
                      {1200, "Espa\xc3\xb1ol"},
                      {1300, std::string("Hi\0\x93garbage", 11)}});
    Chost h(s);
    const auto& y = h.slots[2].sylls;
    ASSERT_EQ(y.size(), 4u);
    EXPECT_EQ(y[0].length, 259u);
    EXPECT_EQ(y[1].shown, U"Espa\u00f1ol");  // Windows-1252
    EXPECT_EQ(y[2].shown, U"Espa\u00f1ol");  // UTF-8
    EXPECT_EQ(y[3].shown, U"Hi");            // up to the NUL
    EXPECT_EQ(y[3].length, 11u);
}

TEST(Lyrpag, ShortAndLongGapBetweenLines) {
    for (uint32_t gap : {4999u, 5000u}) {
        SCOPED_TRACE(gap);
        Csong s = mksong({{1000, "A"}, {1000 + gap, "/B"}, {1000 + gap + 500, "C"}}, 1000 + gap + 9000);
        Chost h(s);
        ASSERT_EQ(h.state, 2);
        EXPECT_EQ(h.gapb, gap);
        h.at(1000);  // A is sung: the line is over
        if (gap < pagegap) {
            EXPECT_EQ(h.state, 2);
            EXPECT_EQ(texts(h.slots[3]), (std::vector<std::string>{"B", "C"}));
            h.at(1000 + gap);  // B turns the page without a pause
            EXPECT_EQ(h.state, 3);
            EXPECT_EQ(h.slots[3].state, slotsing);
            continue;
        }
        // The pause starts right after the last syllable and lasts until B is due.
        EXPECT_EQ(h.state, pagepause);
        EXPECT_EQ(h.pauseend, 1000 + gap);
        EXPECT_EQ(h.countdown, countstart);
        EXPECT_EQ(texts(h.slots[2]), (std::vector<std::string>{"B", "C"}));
        EXPECT_EQ(h.slots[2].state, slotwait);
        // The sung page stays for 39 ticks, then the new lines show, then the bar runs.
        h.drawn.clear();
        for (int t = 1; t <= 38; ++t) h.at(1000 + 40 * t);
        EXPECT_TRUE(h.drawn.empty());
        h.at(1000 + 40 * 39);
        EXPECT_EQ(h.drawn, (std::vector<int>{2, 3}));  // slots 0 and 1 held nothing to clear
        EXPECT_EQ(h.wiped, (std::vector<int>{2, 3}));
        h.at(1000 + 40 * 40);
        EXPECT_EQ(h.bars, 0);
        h.at(1000 + 40 * 41);
        EXPECT_EQ(h.bars, 1);
        h.at(1000 + gap);  // the pause ends
        EXPECT_EQ(h.state, 2);
        EXPECT_EQ(h.slots[2].state, slotsing);
    }
}

TEST(Lyrpag, FirstLyricLateShowsTheBarAtOnce) {
    for (uint32_t first : {4999u, 5000u}) {
        SCOPED_TRACE(first);
        Csong s = mksong({{first, "A"}, {first + 1000, "/B"}});
        Chost h(s);
        EXPECT_EQ(texts(h.slots[2]), (std::vector<std::string>{"A"}));
        EXPECT_EQ(texts(h.slots[3]), (std::vector<std::string>{"B"}));
        if (first < pagegap) {
            EXPECT_EQ(h.state, 2);
            continue;
        }
        EXPECT_EQ(h.state, pagepause);
        EXPECT_EQ(h.countdown, 0u);
        EXPECT_EQ(h.pauseend, first);
        h.at(40);
        EXPECT_EQ(h.bars, 1);
        h.at(first);
        EXPECT_EQ(h.state, 2);
        h.at(first);  // the next frame dispatches A
        EXPECT_EQ(h.slots[2].state, slotsung);
    }
}

TEST(Lyrpag, SyllablesAtOneTickAreBothSung) {
    Csong s = mksong({{1000, "A"}, {1000, "B"}, {2000, "/C"}});
    Chost h(s);
    h.at(999);
    EXPECT_EQ(h.cursyl, nullptr);
    h.at(1000);
    EXPECT_EQ(h.slots[2].state, slotsung);
    ASSERT_NE(h.cursyl, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.cursyl->ev->data()), 1), "B");
}

TEST(Lyrpag, SeekAndTempo) {
    // 500 000 µs per quarter from tick 0: tick 2000 is 1 s.
    Csong s = mksong({{2000, "A"}, {3000, "B"}}, 0, {{0, 500000}});
    Chost h(s);
    h.at(999);
    EXPECT_EQ(h.cursyl, nullptr);
    h.at(1000);
    EXPECT_NE(h.cursyl, nullptr);

    // Start 1.2 s in: A (1 s) is passed, B is due 0.3 s after the start.
    Chost late(s, 1200000);
    ASSERT_NE(late.start, nullptr);
    EXPECT_EQ(late.start->time, 3000u);
    EXPECT_DOUBLE_EQ(late.due, 300000);
    EXPECT_EQ(texts(late.slots[2]), (std::vector<std::string>{"B"}));

    // Beyond the last event nothing ever shows.
    Chost past(s, 60e6);
    EXPECT_EQ(past.start, nullptr);
    for (const Cslot& sl : past.slots) EXPECT_EQ(sl.state, slotempty);
    past.at(100000);
    EXPECT_EQ(past.cursyl, nullptr);
}

TEST(Lyrpag, LyricsEndAfterALongTail) {
    Csong s = mksong({{1000, "A"}}, 20000);
    Chost h(s);
    h.at(1000);
    ASSERT_EQ(h.state, pagepause);
    for (uint32_t t = 1040; t < 1000 + 40 * 39; t += 40) h.at(t);
    h.at(1000 + 40 * 39);  // the refresh finds no line to come: the page empties
    EXPECT_TRUE(h.allempty());
    EXPECT_EQ(h.build, nullptr);
}

TEST(Utf8, DecodesAndReplacesBrokenSequences) {
    EXPECT_EQ(utf8to32("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa4"), U"a\u00e9\u20ac\U0001F3A4");
    EXPECT_EQ(utf8to32("\xc3"), U"\uFFFD");
    EXPECT_EQ(utf8to32("\xe2\x82"), U"\uFFFD\uFFFD");
}
