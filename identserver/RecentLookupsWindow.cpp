// RecentLookupsWindow: its layout, the list filled from the ring, and the texts of a lookup's fields.
#include "identserver/RecentLookupsWindow.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Copies the entries of a shared ring of lookups into table cells as text. While the window is
// visible, a change in the ring starts a single-shot timer. The timer, a show, the Clear button
// and the constructor all lead to refresh(), which rewrites the whole list from the ring. Row n
// shows entry n, so the order of the list is the order the ring gives. The static text functions
// turn the fields of one lookup into its cells and touch no state of the window.
constexpr int refreshMs = 250;
// ColumnCount stands last so that it equals the number of columns, 4. The header labels in
// createControls() must follow this same order.
enum Column { TimeColumn, AskerColumn, AskedColumn, OutcomeColumn, ColumnCount };

// Sets the text of a cell, making its item the first time.
void setCell(QTableWidget& list, int row, int column, const QString& text)
{
    // A row kept from the last refresh still has its items, which are rewritten in place. item()
    // gives null for a cell of a row that was just added.
    if (QTableWidgetItem* item = list.item(row, column)) {
        item->setText(text);
        return;
    }
    auto* item = new QTableWidgetItem(text); // owned by the list
    // These flags replace the item's default ones, so a cell can be selected but not edited,
    // dragged or checked.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    list.setItem(row, column, item);
}

} // namespace

RecentLookupsWindow::RecentLookupsWindow(RecentLookups& lookups, QWidget* parent)
    : QWidget(parent, Qt::Window), lookups_(lookups)
{
    // The controls must exist before refresh() runs, as it writes through member pointers that are
    // null until then.
    createControls();
    refreshTimer_.setSingleShot(true);
    // At 250 ms a steady stream of lookups redraws the list at most four times a second.
    refreshTimer_.setInterval(refreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
    refresh();
}

void RecentLookupsWindow::createControls()
{
    setObjectName(QStringLiteral("RecentLookupsWindow"));
    setWindowTitle(QStringLiteral("Recent lookups"));
    resize(680, 300);

    LookupList = new QTableWidget(0, ColumnCount, this);
    LookupList->setObjectName(QStringLiteral("LookupList"));
    LookupList->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("From"), QStringLiteral("Asked"), QStringLiteral("What happened")});
    LookupList->verticalHeader()->hide();
    // Though hidden, the vertical header still sets the row height: one line of text plus 6
    // pixels.
    LookupList->verticalHeader()->setDefaultSectionSize(LookupList->fontMetrics().height() + 6);
    // The outcome column takes whatever width is left, which is why it gets none of its own below.
    LookupList->horizontalHeader()->setStretchLastSection(true);
    LookupList->setSelectionBehavior(QAbstractItemView::SelectRows);
    LookupList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LookupList->setWordWrap(false);
    LookupList->setColumnWidth(TimeColumn, 70);
    LookupList->setColumnWidth(AskerColumn, 200);
    LookupList->setColumnWidth(AskedColumn, 80);

    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("CountLabel"));

    ClearBtn = new QPushButton(QStringLiteral("&Clear"), this);
    ClearBtn->setObjectName(QStringLiteral("ClearBtn"));
    connect(ClearBtn, &QPushButton::clicked, this, [this] { ClearBtnClick(); });

    CloseBtn = new QPushButton(QStringLiteral("Cl&ose"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    connect(CloseBtn, &QPushButton::clicked, this, &QWidget::close);
    // A window of its own, not a dialog: Escape, Ctrl+W and the desktop's own keys for closing
    // are given to it here, each once (a key bound twice would be ambiguous and do nothing).
    QList<QKeySequence> closingKeys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closingKeys.contains(keys))
            closingKeys << keys;
    for (const QKeySequence& keys : closingKeys) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }

    auto* buttons = new QHBoxLayout;
    // The stretch of 1 gives the label all the spare width, which keeps the buttons together at
    // the far end.
    buttons->addWidget(CountLabel, 1);
    buttons->addWidget(ClearBtn);
    buttons->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LookupList, 1);
    layout->addLayout(buttons);
}

// Merges a burst into one refresh: the first change starts the timer, and those arriving while it
// runs leave it alone. Restarting it at each change would put the refresh off for as long as
// lookups kept coming.
void RecentLookupsWindow::lookupsChanged()
{
    // A hidden window is listed anew when it shows; a shown one at most a few times a second.
    if (isVisible() && !refreshTimer_.isActive())
        refreshTimer_.start();
}

void RecentLookupsWindow::refresh()
{
    // When Clear or a show refreshes directly, a refresh still waiting on the timer is no longer
    // needed.
    refreshTimer_.stop();
    const auto rows = static_cast<int>(lookups_.size());
    LookupList->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const RecentLookups::Lookup& lookup = lookups_.at(static_cast<std::size_t>(row));
        setCell(*LookupList, row, TimeColumn, timeText(lookup));
        setCell(*LookupList, row, AskerColumn, askerText(lookup));
        setCell(*LookupList, row, AskedColumn, askedText(lookup));
        setCell(*LookupList, row, OutcomeColumn, outcomeText(lookup.outcome));
    }
    CountLabel->setText(
        rows == 0
            ? QStringLiteral("No lookups yet")
            : QStringLiteral("The latest %1 of at most %2, the newest first").arg(rows).arg(RecentLookups::Capacity));
    ClearBtn->setEnabled(rows > 0);
}

// Calls refresh() itself rather than lookupsChanged(), so the list empties at once and not after
// the timer's delay.
void RecentLookupsWindow::ClearBtnClick()
{
    lookups_.clear();
    refresh();
}

void RecentLookupsWindow::showEvent(QShowEvent* event)
{
    // Changes made while the window was hidden started no timer, so the rows may be out of date by
    // now.
    refresh();
    QWidget::showEvent(event);
}

QString RecentLookupsWindow::timeText(const RecentLookups::Lookup& lookup)
{
    // The count is taken as milliseconds since the Unix epoch and shown in local time, without the
    // date.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(lookup.time.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(since.count()).toString(QStringLiteral("HH:mm:ss"));
}

QString RecentLookupsWindow::askerText(const RecentLookups::Lookup& lookup)
{
    const QString address = QString::fromStdString(lookup.address);
    const QString port = QString::number(lookup.port);
    // Without the brackets the port would read as one more group of the IPv6 address.
    if (address.contains(u':'))
        return u'[' + address + QStringLiteral("]:") + port; // IPv6
    return address + u':' + port;
}

QString RecentLookupsWindow::askedText(const RecentLookups::Lookup& lookup)
{
    if (!lookup.asked)
        return {};
    return QStringLiteral("%1, %2").arg(lookup.asked->first).arg(lookup.asked->second);
}

QString RecentLookupsWindow::outcomeText(RecentLookups::Outcome outcome)
{
    // There is no default label, so a compiler that checks switches over enums can warn when a new
    // outcome has no text here.
    switch (outcome) {
    case RecentLookups::Outcome::Answered:
        return QStringLiteral("answered with USERID");
    case RecentLookups::Outcome::AnsweredNoUser:
        return QStringLiteral("answered with ERROR: no User ID or System to name");
    case RecentLookups::Outcome::NoQueryInTime:
        return QStringLiteral("no query line before the deadline");
    case RecentLookups::Outcome::Malformed:
        return QStringLiteral("malformed query, answered for its connection");
    case RecentLookups::Outcome::ClosedByAsker:
        return QStringLiteral("closed by the asker");
    case RecentLookups::Outcome::ClosedUnderPressure:
        return QStringLiteral("closed under pressure, to make room");
    case RecentLookups::Outcome::NotConnected:
        return QStringLiteral("refused: not connected to this host");
    }
    return {};
}
