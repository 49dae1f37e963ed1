// File/Properties: the song, WAVE and AVI pages of the current files, read-only.
#pragma once
#include <QDialog>

class QTabWidget;

class Cpropdlg : public QDialog {
public:
    explicit Cpropdlg(QWidget* parent = nullptr);

    QTabWidget* tabs = nullptr;
    // Fills a page now if it has not been shown yet (pages fill when they first come into view).
    void fillpage(int index);
    // The value shown beside label on a page ("" when there is none).
    QString value(int page, const QString& label) const;

private:
    bool filled[3] = {};
};
