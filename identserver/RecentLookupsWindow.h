// RecentLookupsWindow: a small resizable window listing the ident server's recent lookups, newest first, with Clear
// and Close.
#pragma once

#include "identserver/serving/RecentLookups.h"

#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QShowEvent;
class QTableWidget;

class RecentLookupsWindow : public QWidget
{
public:
    // Lists `lookups`, which outlive the window.
    explicit RecentLookupsWindow(RecentLookups& lookups, QWidget* parent = nullptr);

    // Controls, each with its member name as object name.
    QTableWidget* LookupList = nullptr; // time, asker, pair asked, what happened; the newest on top
    QLabel* CountLabel = nullptr;
    QPushButton* ClearBtn = nullptr;
    QPushButton* CloseBtn = nullptr; // as Escape and Ctrl+W do

    // The lookups changed: while the window is shown, the list follows within a moment (a few
    // times a second at most, however fast lookups come).
    void lookupsChanged();
    // Lists the lookups as they are now.
    void refresh();
    // Forgets every lookup.
    void ClearBtnClick();

    // The texts of a lookup's fields as the list shows them.
    static QString timeText(const RecentLookups::Lookup& lookup);
    static QString askerText(const RecentLookups::Lookup& lookup); // "203.0.113.9:51234", "[2001:db8::9]:51234"
    static QString askedText(const RecentLookups::Lookup& lookup); // "6193, 23", or empty without a pair
    static QString outcomeText(RecentLookups::Outcome outcome);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createControls();

    RecentLookups& lookups_;
    QTimer refreshTimer_;
};
