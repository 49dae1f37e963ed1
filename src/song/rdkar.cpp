// MIDI and karaoke files: the lyrics as the video shows them and the notes of the melody they are sung on.
#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "song/song.h"

bool rdkar(const std::string& path, const Csongopts& o, Csong& s, std::string& err) {
    s.fmt = songfmt::kar;
    s.path = path;
    auto mf = std::make_shared<Cmidfil>(path);
    mf->encoding = o.encoding;
    // The reader's boxes become the one line of the error.
    std::string box;
    auto prev = plat::setmsghandler([&box](const plat::msgrequest& r) {
        if (box.empty()) box = r.text;
        return plat::firstbutton(r.buttons);
    });
    bool ok = mf->rdmidi();
    plat::setmsghandler(prev);
    if (!ok) {
        const std::string why = mf->rdproblem().empty() ? (box.empty() ? "the file could not be read" : box) : mf->rdproblem();
        err = path + ": " + why;
        return false;
    }
    s.encoding = mf->textenc;
    s.lyr = readlyrics(*mf);
    s.melody = findmelody(*mf, s.lyr, o.melody);
    if (!s.lyr.empty() && s.melody.chan >= 0) {
        std::vector<Csung> sung = singnotes(s.lyr, s.melody);
        // Freestyle notes stand for syllables without a note: no melody to sing or score against.
        bool any = false;
        for (const Csung& n : sung) any = any || n.kind != sungfree;
        if (any) s.notes = std::move(sung);
    }
    s.mf = std::move(mf);
    return true;
}
