/*
 * Builds three modal settings dialogs that edit a caller's Csettings or Cchaninfo in place through
 * a reference. Each dialog fills its controls from that object when built and writes them back
 * only in accept. The exceptions are buttons that act at once: Defaults in Sound Effects, and Solo
 * and Reset in the mixer. The effect sliders hold small integer positions: effpos and effapply
 * convert between positions and the settings' units, effmax gives each slider's top position and
 * effvalue its label text. Shared helpers build the OK/Cancel box, the Help button and a line edit
 * with a browse button.
 */
#include "app/setdlg.h"

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/app.h"
#include "platform/alsaenum.h"
#include "platform/msgbox.h"

namespace {

// Rounds half up, because floor is taken after adding one half: 2.5 gives 3 and -2.5 gives -2.
int nearest(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// OK and Cancel are wired to the dialog's accept and reject, so each subclass's accept override
// runs on OK.
QDialogButtonBox* okcancel(QDialog* dlg) {
    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
    QObject::connect(bb, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    QObject::connect(bb, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    return bb;
}

// The button is never made default, so Enter still means OK. The page pointer is captured as it
// is, so it must outlive the dialog, as a string literal does.
QPushButton* helpbutton(QDialogButtonBox* bb, const char* page) {
    QPushButton* b = bb->addButton("&Help", QDialogButtonBox::HelpRole);
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, b, [page] { showhelp(page); });
    return b;
}

// Hands the new edit and button back through the references, so the caller can wire the button and
// read the text later. The edit takes the row's stretch and refuses text longer than maxpath.
QGroupBox* editgroup(const char* title, QLineEdit*& edit, const char* button, QPushButton*& btn) {
    auto* g = new QGroupBox(title);
    edit = new QLineEdit;
    edit->setMaxLength(static_cast<int>(maxpath));
    btn = new QPushButton(button);
    btn->setAutoDefault(false);
    auto* row = new QHBoxLayout(g);
    row->addWidget(edit, 1);
    row->addWidget(btn);
    return g;
}

}  // namespace

// Options

Coptdlg::Coptdlg(Csettings& s, std::string dir, QWidget* parent) : QDialog(parent), set(s), progdir(std::move(dir)) {
    setWindowTitle("Canzio - Options");
    QPushButton* bankbrowse = nullptr;
    QPushButton* workbrowse = nullptr;
    auto* box = new QVBoxLayout(this);
    box->addWidget(editgroup("Sound Bank", bankedit, "&Browse", bankbrowse));
    box->addWidget(editgroup("Working folder", workedit, "Bro&wse", workbrowse));
    bankedit->setMinimumWidth(320);

    // Titles, device lists and stored choices are indexed alike, so one loop builds all three
    // groups.
    const char* titles[3] = {"Wave output device", "Wave input device", "MIDI output device"};
    const std::vector<plat::devinfo> devs[3] = {plat::waveoutdevs(), plat::waveindevs(), plat::midioutdevs()};
    const int current[3] = {set.waveout, set.wavein, set.midiout};
    for (int i = 0; i < 3; ++i) {
        auto* g = new QGroupBox(titles[i]);
        devlist[i] = new QComboBox(g);
        devlist[i]->addItem(plat::defaultdevname);
        for (const auto& d : devs[i]) devlist[i]->addItem(qs(d.name));
        // Entry 0 of each list is the default device, so a stored index n shows as entry n + 1 and
        // -1 shows the default. An index past the end also falls back to the default: with two
        // devices, a stored 5 asks for entry 6 of 3, so entry 0 is shown.
        int sel = current[i] + 1;
        devlist[i]->setCurrentIndex(sel >= 0 && sel < devlist[i]->count() ? sel : 0);
        auto* row = new QHBoxLayout(g);
        row->addWidget(devlist[i]);
        box->addWidget(g);
    }

    // Off: velocity and volume as General MIDI devices play them, which songs are balanced on.
    dynbox = new QCheckBox("Classic dynamics");
    dynbox->setChecked(set.classicdyn);
    box->addWidget(dynbox);

    // Songs opened from now on read their text in it; Automatic detects it per song.
    auto* eg = new QGroupBox("Encoding");
    encbox = new QComboBox(eg);
    encbox->addItem("Automatic");
    for (const char* e : {"UTF-8", "WINDOWS-1252", "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1253", "WINDOWS-1254",
                          "WINDOWS-1255", "WINDOWS-1256", "WINDOWS-1257", "KOI8-R", "SHIFT_JIS", "EUC-JP", "UHC",
                          "GB18030", "BIG5", "TIS-620"})
        encbox->addItem(e);
    // An empty setting leaves Automatic selected. A stored name missing from the list is appended,
    // so it survives a round trip through OK.
    if (!set.encoding.empty()) {
        if (encbox->findText(qs(set.encoding)) < 0) encbox->addItem(qs(set.encoding));
        encbox->setCurrentIndex(encbox->findText(qs(set.encoding)));
    }
    auto* erow = new QHBoxLayout(eg);
    erow->addWidget(encbox);
    box->addWidget(eg);
    // What "Normalize WAVE file" does: the peak to full scale, or a loudness the same for every song.
    {
        auto* g = new QGroupBox("Normalize WAVE files to");
        normlist = new QComboBox(g);
        normlist->addItem("Peak (full scale)");
        normlist->addItem("Loudness (EBU R128)");
        normlist->setCurrentIndex(set.normloud ? 1 : 0);
        lufsbox = new QDoubleSpinBox(g);
        lufsbox->setRange(minlufs, maxlufs);
        lufsbox->setDecimals(1);
        lufsbox->setSingleStep(0.5);
        lufsbox->setSuffix(" LUFS");
        lufsbox->setValue(set.normlufs);
        lufsbox->setEnabled(set.normloud);
        // Index 1 is loudness. The target box is enabled only then, here and on every later change
        // of the list.
        connect(normlist, &QComboBox::currentIndexChanged, lufsbox, [this](int i) { lufsbox->setEnabled(i == 1); });
        auto* row = new QHBoxLayout(g);
        row->addWidget(normlist, 1);
        row->addWidget(lufsbox);
        box->addWidget(g);
    }

    auto* bb = okcancel(this);
    helpbutton(bb, "Hlpmain.htm");
    box->addSpacing(4);
    box->addWidget(bb);
    // The dialog takes its layout's size hint and cannot be resized.
    box->setSizeConstraint(QLayout::SetFixedSize);

    bankedit->setText(qs(set.bankpath));
    workedit->setText(qs(set.workdir));

    // The bank picker opens in the stored working folder, not the one typed in the dialog. An
    // empty answer, as from Cancel, leaves the edit unchanged; the working-folder picker below
    // starts from the folder typed so far.
    connect(bankbrowse, &QPushButton::clicked, this, [this] {
        Cfilereq req;
        req.kind = Cfilereq::open;
        req.title = "Open";
        req.dir = qs(set.workdir);
        req.defext = "sf2";
        req.filter = "Sound Font Files (*.sf2 *.csf);;Compressed Sound Font Files (*.csf);;"
                     "Uncompressed Sound Font files (*.sf2);;All Files (*)";
        QString p = askfile(this, req);
        if (!p.isEmpty()) bankedit->setText(p);
    });
    connect(workbrowse, &QPushButton::clicked, this, [this] {
        Cfilereq req;
        req.kind = Cfilereq::folder;
        req.title = "Choose the working folder";
        req.dir = workedit->text();
        QString p = askfile(this, req);
        if (!p.isEmpty()) workedit->setText(p);
    });
}

// Writes the controls into the shared settings and passes the bank and folder as typed to
// storesettings. A failed store only warns; the dialog still closes as accepted.
void Coptdlg::accept() {
    set.classicdyn = dynbox->isChecked();
    // Index 0 (Automatic) is stored as an empty string, which the constructor reads back as
    // Automatic.
    set.encoding = encbox->currentIndex() <= 0 ? std::string() : ss(encbox->currentText());
    set.normloud = normlist->currentIndex() == 1;
    set.normlufs = static_cast<float>(lufsbox->value());
    if (!storesettings(set, progdir, ss(bankedit->text()), ss(workedit->text())))
        plat::msgbox("The settings could not be saved to " + inipath(progdir), "Options", plat::mbicon::warning);
    // Undoes the constructor's + 1: the default entry becomes -1, and entry n becomes device n -
    // 1.
    set.waveout = devlist[0]->currentIndex() - 1;
    set.wavein = devlist[1]->currentIndex() - 1;
    set.midiout = devlist[2]->currentIndex() - 1;
    QDialog::accept();
}

// Sound Effects

int effmax(effslider which) {
    // Top position of each slider; every slider starts at 0. Feedback stops at 9 (90 %), the
    // ten-step sliders at 10 and the rest at 20.
    switch (which) {
    case effroom: case effdamp: case effrevamt: case effchoramt: case effdlyamt: return 10;
    case effdlyfb: return 9;
    default: return 20;
    }
}

// Uses the same formulas as effapply, shown in the slider's units. Room 7 reads 0.7, amount 5
// reads 0 % and amount 0 reads -100 %, master volume 10 reads 0 dB and 20 reads 20 dB.
QString effvalue(effslider which, int p) {
    switch (which) {
    case effroom: return QString::number(p * 0.1, 'f', 1);
    case effdamp: return QString("%1 %").arg(p * 10);
    case effrevamt: case effchoramt: return QString("%1 %").arg((p - 5) * 20);
    case effmastervol: return QString("%1 dB").arg(2 * p - 20);
    case effcomplevel: return QString::number(p);
    case effdlytime: {
        // Delay time grows geometrically: position 0 gives 1 ms, 10 gives 32 ms, and 20 rounds to
        // 1000 ms, shown as 1.0 sec.
        const int ms = nearest(std::pow(10.0, p * 0.14999250037498124));
        return ms >= 1000 ? QString("%1 sec").arg(ms / 1000.0, 0, 'f', 1) : QString("%1 ms").arg(ms);
    }
    case effdlymod: return QString("%1 ms").arg(p);
    case effdlyfb: case effdlyamt: return QString("%1 %").arg(p * 10);
    case effspread: return QString("%1 ms").arg(2 * p);
    default: return QString::number(p);
    }
}

// Maps each setting to its nearest position, then clamps every position into 0..effmax, so an
// out-of-range setting shows at one end of its slider.
effpositions effpos(const Csettings& s) {
    effpositions p{};
    p[effroom] = nearest(s.roomsize * 10.0);
    // Integer division truncates here: damping 35 gives position 3, which effapply turns back into
    // 30.
    p[effdamp] = s.damping / 10;
    // Amounts run from -1 to 1: -1 gives 0, 0 gives 5 and 1 gives 10.
    p[effrevamt] = nearest((s.revamt + 1.0) * 5.0);
    p[effchoramt] = nearest((s.choramt + 1.0) * 5.0);
    // Truncation toward zero: -5 dB gives -2 + 10 = 8, which effapply turns back into -4 dB.
    p[effmastervol] = s.mastervol / 2 + 10;
    p[effcomplevel] = s.complevel;
    // Inverts the delay curve: 1000 ms gives 3 * 6.667, rounded to 20, and 32 ms gives 10. A time
    // of 0 or less goes to position 0.
    p[effdlytime] = s.dlytime > 0 ? nearest(std::log10(static_cast<double>(s.dlytime)) * 6.667) : 0;
    p[effdlymod] = s.dlymod;
    p[effdlyfb] = nearest(s.dlyfb * 10.0);
    p[effspread] = s.dlyspread / 2;
    p[effdlyamt] = nearest(s.dlyamt * 10.0);
    for (int i = 0; i < neffslider; ++i) {
        int hi = effmax(static_cast<effslider>(i));
        p[i] = p[i] < 0 ? 0 : p[i] > hi ? hi : p[i];
    }
    return p;
}

// Sets every effect setting from the positions alone, so values between slider steps are lost. A
// room size of 0.74 read by effpos and written back here becomes 0.7.
void effapply(const effpositions& p, Csettings& s) {
    s.roomsize = static_cast<float>(p[effroom] * 0.1);
    s.damping = p[effdamp] * 10;
    s.revamt = static_cast<float>((p[effrevamt] - 5) * 0.2);
    s.choramt = static_cast<float>((p[effchoramt] - 5) * 0.2);
    s.mastervol = 2 * p[effmastervol] - 20;
    s.complevel = p[effcomplevel];
    s.dlytime = nearest(std::pow(10.0, p[effdlytime] * 0.14999250037498124));
    s.dlymod = p[effdlymod];
    s.dlyfb = static_cast<float>(p[effdlyfb] * 0.1);
    s.dlyspread = 2 * p[effspread];
    s.dlyamt = static_cast<float>(p[effdlyamt] * 0.1);
}

Ceffdlg::Ceffdlg(Csettings& s, QWidget* parent) : QDialog(parent), set(s) {
    setWindowTitle("Canzio - Sound Effects");
    struct row {
        effslider id;
        const char* label;
        const char* lo;
        const char* hi;
    };
    // rows follows the enum order, so rows[i].id equals i. Each group below takes count rows
    // starting at first, and column 1 holds only the Delay group.
    const row rows[neffslider] = {
        {effroom, "Room size", "Small room", "Concert hall"},
        {effdamp, "Damping", "Slow", "Fast"},
        {effrevamt, "Amount", "-100 %", "100 %"},
        {effchoramt, "Amount", "-100 %", "100 %"},
        {effmastervol, "Master volume", "-20 dB", "20 dB"},
        {effcomplevel, "Compressor level", "Min", "Max"},
        {effdlytime, "Delay time", "1 ms", "1 sec"},
        {effdlymod, "Modulation", "0 ms", "20 ms"},
        {effdlyfb, "Feedbak", "0 %", "90 %"},
        {effspread, "Stereo spread", "0 ms", "40 ms"},
        {effdlyamt, "Amount", "0 %", "100 %"},
    };
    struct group {
        const char* title;
        int first, count, column;
    };
    const group groups[4] = {
        {"Reverberator", 0, 3, 0}, {"Chorus", 3, 1, 0}, {"Compression", 4, 2, 0}, {"Delay", 6, 5, 1}};

    // Equal column widths in every group keep the sliders of both columns lined up.
    QFontMetrics fm(font());
    int wlabel = 0, wlo = 0, whi = 0, wval = 0;
    // The value column is measured over positions 0 to 20 for every slider, even those that stop
    // at 10, so no value label is cut at any position.
    for (int v = 0; v <= 20; ++v)
        for (const row& r : rows) wval = std::max(wval, fm.horizontalAdvance(effvalue(r.id, v)));
    for (const row& r : rows) {
        wlabel = std::max(wlabel, fm.horizontalAdvance(r.label));
        wlo = std::max(wlo, fm.horizontalAdvance(r.lo));
        whi = std::max(whi, fm.horizontalAdvance(r.hi));
    }

    QVBoxLayout* cols[2] = {new QVBoxLayout, new QVBoxLayout};
    for (const group& g : groups) {
        auto* gb = new QGroupBox(g.title);
        auto* grid = new QGridLayout(gb);
        grid->setHorizontalSpacing(8);
        for (int i = 0; i < g.count; ++i) {
            const row& r = rows[g.first + i];
            auto* name = new QLabel(r.label);
            name->setMinimumWidth(wlabel + 6);
            auto* lo = new QLabel(r.lo);
            lo->setMinimumWidth(wlo);
            lo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto* hi = new QLabel(r.hi);
            hi->setMinimumWidth(whi);
            auto* sl = new QSlider(Qt::Horizontal);
            sl->setRange(0, effmax(r.id));
            sl->setPageStep(1);
            sl->setTickPosition(QSlider::TicksBelow);
            sl->setTickInterval(1);
            sl->setMinimumWidth(150);
            sl->setAccessibleName(r.label);
            // slider and value are indexed by slider id, which fill and accept rely on.
            slider[r.id] = sl;
            auto* val = new QLabel;
            val->setMinimumWidth(wval + 6);
            val->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            val->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
            value[r.id] = val;
            // The label and tooltip follow every change of value, whether by mouse, keyboard or
            // setValue.
            connect(sl, &QSlider::valueChanged, this, [sl, val, id = r.id](int v) {
                val->setText(effvalue(id, v));
                sl->setToolTip(val->text());
            });
            grid->addWidget(name, i, 0);
            grid->addWidget(lo, i, 1);
            grid->addWidget(sl, i, 2);
            grid->addWidget(hi, i, 3);
            grid->addWidget(val, i, 4);
        }
        cols[g.column]->addWidget(gb);
    }
    // Stretch at the foot of each column keeps the groups at the top when the other column is
    // taller.
    cols[0]->addStretch(1);
    cols[1]->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(cols[0]);
    columns->addLayout(cols[1]);

    auto* bb = okcancel(this);
    QPushButton* def = bb->addButton("&Defaults", QDialogButtonBox::ResetRole);
    // Defaults must not become the default button, so Enter still means OK.
    def->setAutoDefault(false);
    connect(def, &QPushButton::clicked, this, [this] { defaults(); });
    helpbutton(bb, "Hlpmain.htm");

    auto* box = new QVBoxLayout(this);
    box->addLayout(columns);
    box->addSpacing(4);
    box->addWidget(bb);
    box->setSizeConstraint(QLayout::SetFixedSize);
    fill();
}

// Moves every slider to the position for the current settings and refreshes its text.
void Ceffdlg::fill() {
    effpositions p = effpos(set);
    for (int i = 0; i < neffslider; ++i) {
        slider[i]->setValue(p[i]);
        value[i]->setText(effvalue(static_cast<effslider>(i), p[i]));  // also when the position stayed
        slider[i]->setToolTip(value[i]->text());
    }
}

void Ceffdlg::defaults() {
    // effectdefaults writes into the shared settings at once, so Cancel after Defaults leaves the
    // defaults in place.
    effectdefaults(set);
    fill();
}

// Reads every slider, so every effect setting is rewritten at slider precision, including ones the
// user did not touch.
void Ceffdlg::accept() {
    effpositions p{};
    for (int i = 0; i < neffslider; ++i) p[i] = slider[i]->value();
    effapply(p, set);
    QDialog::accept();
}

// MIDI mixer

Cmixdlg::Cmixdlg(Cchaninfo& ci, QWidget* parent) : QDialog(parent), info(ci) {
    // One group per channel, eight to a grid row, each with a read-only name, a gain slider, a
    // mute box and a solo button.
    setWindowTitle("Canzio - Midi Mixer");
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(8);
    for (int k = 0; k < nchan; ++k) {
        auto* g = new QGroupBox(QString("Channel %1").arg(k + 1));
        name[k] = new QLineEdit(g);
        name[k]->setReadOnly(true);
        // Click focus keeps the read-only name out of the Tab order.
        name[k]->setFocusPolicy(Qt::ClickFocus);
        name[k]->setMinimumWidth(112);

        gain[k] = new QSlider(Qt::Vertical, g);
        // Positions 0..10 step 5 dB through gainpos and posgain: 0 is +25 dB, 5 is 0 dB and 10 is
        // -25 dB. Ticks every 5 positions line up with the three scale labels.
        gain[k]->setRange(0, 10);
        gain[k]->setPageStep(1);
        gain[k]->setInvertedAppearance(true);  // position 0 (+25 dB) at the top
        gain[k]->setInvertedControls(true);
        gain[k]->setTickPosition(QSlider::TicksLeft);
        gain[k]->setTickInterval(5);
        gain[k]->setFixedHeight(96);
        gain[k]->setAccessibleName(QString("Channel %1 gain").arg(k + 1));

        auto* scale = new QVBoxLayout;
        scale->setSpacing(0);
        scale->addWidget(new QLabel("+25"));
        scale->addStretch(1);
        scale->addWidget(new QLabel("0"));
        scale->addStretch(1);
        scale->addWidget(new QLabel("-25"));
        auto* sliderrow = new QHBoxLayout;
        sliderrow->addStretch(1);
        sliderrow->addWidget(gain[k]);
        sliderrow->addLayout(scale);
        sliderrow->addStretch(1);

        auto* db = new QLabel("dB");
        db->setAlignment(Qt::AlignCenter);

        mute[k] = new QCheckBox("Mute", g);
        solobtn[k] = new QPushButton("Solo", g);
        solobtn[k]->setAutoDefault(false);
        // k is captured by value, so each button solos its own channel.
        connect(solobtn[k], &QPushButton::clicked, this, [this, k] { solo(k); });

        auto* v = new QVBoxLayout(g);
        v->setSpacing(4);
        v->addWidget(name[k]);
        v->addLayout(sliderrow);
        v->addWidget(db);
        v->addWidget(mute[k], 0, Qt::AlignHCenter);
        v->addWidget(solobtn[k]);
        // Row k / 8, column k % 8: k 9 (Channel 10) sits in row 1, column 1.
        grid->addWidget(g, k / 8, k % 8);
    }

    auto* bb = okcancel(this);
    resetbtn = bb->addButton("&Reset", QDialogButtonBox::ResetRole);
    resetbtn->setAutoDefault(false);
    connect(resetbtn, &QPushButton::clicked, this, [this] { reset(); });

    auto* box = new QVBoxLayout(this);
    box->addLayout(grid);
    box->addSpacing(4);
    box->addWidget(bb);
    box->setSizeConstraint(QLayout::SetFixedSize);
    fill();
}

void Cmixdlg::fill() {
    // Every channel as wide as the longest instrument name, so that none is cut off.
    int w = 112;
    // Each field is measured in its own font; 14 px are added to the text width, and 112 px is the
    // floor.
    for (int k = 0; k < nchan; ++k) {
        const QFontMetrics fm(name[k]->font());
        w = std::max(w, fm.horizontalAdvance(qs(info[k].name)) + 14);
    }
    for (int k = 0; k < nchan; ++k) name[k]->setFixedWidth(w);
    for (int k = 0; k < nchan; ++k) {
        QString n = qs(info[k].name);
        // The melody channel gets a note sign before its name and a longer tooltip; a melody of -1
        // marks no channel.
        if (k == melody) n = QString::fromUtf8("\u266a ") + n;
        name[k]->setText(n);
        // Moving the cursor to 0 makes a long name show its start rather than its end.
        name[k]->setCursorPosition(0);
        name[k]->setToolTip(k == melody ? n + " (the guide melody: the channel the lyrics are sung on)" : n);
        // gainpos truncates to 5 dB steps: 130 cB gives 5 - 2 = 3, that is +10 dB. A gain beyond
        // ±250 cB gives a position outside 0..10, which the slider clamps to an end.
        gain[k]->setValue(gainpos(info[k].gain));
        mute[k]->setChecked(info[k].mute != 0);
    }
}

// Solo and Reset act on the table at once, so Cancel keeps them; slider and box changes wait for OK.
void Cmixdlg::solo(int ch) {
    for (int k = 0; k < nchan; ++k) {
        // The table and the box change together: ch is unmuted and every other channel is muted.
        info[k].mute = k == ch ? 0 : 1;
        mute[k]->setChecked(k != ch);
    }
}

// Sets zero gain and no mute for every channel, then fill shows the result: sliders at 5 and boxes
// cleared.
void Cmixdlg::reset() {
    for (int k = 0; k < nchan; ++k) {
        info[k].gain = 0;
        info[k].mute = 0;
    }
    fill();
}

// Writes every channel from its controls; for example, a slider at 3 becomes 100 cB, +10 dB.
void Cmixdlg::accept() {
    for (int k = 0; k < nchan; ++k) {
        info[k].mute = mute[k]->isChecked() ? 1 : 0;
        info[k].gain = posgain(gain[k]->value());
    }
    QDialog::accept();
}
