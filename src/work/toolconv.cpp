#include "work/toolconv.h"

#include "platform/msgbox.h"

namespace {
constexpr size_t piecelen = 259;
const char* const converterr =
    "There was an error while converting\nPlease make sure that the input file\nis valid and try again";
}  // namespace

Ctoolconv::Ctoolconv(std::string progdir, progfn prog, donefn done)
    : dir(std::move(progdir)), prog(std::move(prog)), done(std::move(done)) {}

Ctoolconv::Ctoolconv(std::string progdir, Cworklis* l)
    : dir(std::move(progdir)),
      prog([l](int pct, const std::string& text) {
          if (l) l->progress({pct, 0, 0, text});
      }),
      done([l](const Cconresult& r) {
          if (l) l->done({r.ok(), r.aborted, r});
      }),
      lis(l) {}

Ctoolconv::~Ctoolconv() { close(); }

void Ctoolconv::launch(const std::string& program, const std::vector<std::string>& args) {
    if (run) run->wait();
    run = std::make_unique<Cconrun>(program, [this] { ondone(); }, [this](size_t) { online(); });
    run->start(args);
}

void Ctoolconv::online() {
    char buf[piecelen + 1];
    while (run->getout(buf, piecelen) > 0) {
        int pct = 0;
        std::string text;
        if (parse(buf, pct, text) && prog && !closing) prog(pct, text);
    }
}

void Ctoolconv::ondone() {
    Cconresult r = run->result();
    lastres = r;
    if (closing) return;
    Cworkroute route(lis);
    if (r.started)
        ranout();
    else
        plat::msgbox(converterr, "Conversion error", plat::mbicon::error);
    if (done) done(r);
}

void Ctoolconv::abort() {
    if (run) run->abort();
}

void Ctoolconv::close() {
    closing = true;
    if (run) {
        run->abort();
        run->wait();
    }
}

void Ctoolconv::wait() {
    if (run) run->wait();
}

bool Ctoolconv::running() const { return run && run->running(); }
