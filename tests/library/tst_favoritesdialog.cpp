// The "★ リスト" dialog offscreen, driven through its widgets: list buttons,
// entries, opening, removing, renaming and deleting lists (with the guard on
// the last one).
#include "library/Favorites.h"
#include "library/FavoritesDialog.h"
#include "FavoritesTesting.h"
#include "NextModal.h"

#include <QAccessible>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QtTest>

namespace {

// Renders the list buttons in order as one string each, with a trailing "*" on a checked one, so a
// single comparison covers names, order and check state: the first of three being active gives
// "Jazz*", "Rock", "Pop".
QStringList buttons(const FavoritesDialog &d)
{
    QStringList out;
    for (QPushButton *b : d.listButtons())
        out << b->text() + (b->isChecked() ? QStringLiteral("*") : QString());
    return out;
}

} // namespace

using namespace FavoritesTesting;

// All slots work on the one model m_f, and each builds its own dialog on a pointer to it. A test
// that needs another active list sets it before building the dialog, and spies on the model come
// after that, so they count only what the widgets caused.
class TestFavoritesDialog : public QObject {
    Q_OBJECT

    Favorites m_f;

private slots:
    // Qt Test runs this before each test function and each data row, so an edit in one never
    // reaches the next. The Jazz folders are given out of key order on purpose, which lets
    // layout() see that the rows are sorted.
    void init()
    {
        m_f.reset({list("Jazz", {"/m/Kind of Blue", "/m/Blue Train"}), list("Rock", {"/m/Help"}),
                   list("Pop", {})},
                  0);
    }

    void layout()
    {
        FavoritesDialog d(&m_f);
        QCOMPARE(d.windowTitle(), QStringLiteral("お気に入りリスト"));
        // The test never shows the dialog, so this is the size it has from construction alone.
        QCOMPARE(d.size(), QSize(480, 420));
        QCOMPARE(buttons(d), (QStringList{"Jazz*", "Rock", "Pop"}));
        for (QPushButton *b : d.listButtons()) {
            QVERIFY(b->isCheckable());
            QCOMPARE(b->objectName(), QStringLiteral("toolBtn"));
        }
        // Key order, display names, the path as user data.
        QCOMPARE(rows(d.entriesWidget()),
                 (QStringList{"Blue Train#/m/Blue Train", "Kind of Blue#/m/Kind of Blue"}));
        for (const QString &text : {QStringLiteral("開いて再生"), QStringLiteral("削除"),
                                    QStringLiteral("リスト名変更"), QStringLiteral("リスト削除"),
                                    QStringLiteral("閉じる")})
            QCOMPARE(button(&d, text)->objectName(), QStringLiteral("toolBtn"));
    }

    void listButtonsSwitchTheActiveList()
    {
        m_f.setActiveIndex(1);
        FavoritesDialog d(&m_f);
        QCOMPARE(buttons(d), (QStringList{"Jazz", "Rock*", "Pop"}));
        QCOMPARE(rows(d.entriesWidget()), QStringList{"Help#/m/Help"});
        // click() works synchronously and without a visible window, so model, check marks and rows
        // can be compared at once.
        d.listButtons().at(2)->click();
        QCOMPARE(m_f.activeIndex(), 2);
        QCOMPARE(buttons(d), (QStringList{"Jazz", "Rock", "Pop*"}));
        QVERIFY(rows(d.entriesWidget()).isEmpty());
        // Clicking the checked button keeps it checked.
        d.listButtons().at(2)->click();
        // A checkable button on its own would toggle off at the second click, which would leave no
        // list marked.
        QCOMPARE(buttons(d), (QStringList{"Jazz", "Rock", "Pop*"}));
    }

    void openAndPlay()
    {
        FavoritesDialog d(&m_f);
        QSignalSpy open(&d, &FavoritesDialog::openRequested);
        // QDialog emits finished from done() even if it was never shown, so closing can be watched
        // without running the dialog.
        QSignalSpy finished(&d, &QDialog::finished);
        // Row -1 means no current entry: the button must then neither ask to open anything nor
        // close the dialog.
        d.entriesWidget()->setCurrentRow(-1);
        button(&d, QStringLiteral("開いて再生"))->click();
        QCOMPARE(open.count(), 0);
        QCOMPARE(finished.count(), 0);
        // Rows follow key order, so row 1 is "Kind of Blue" although init() names it first.
        d.entriesWidget()->setCurrentRow(1);
        button(&d, QStringLiteral("開いて再生"))->click();
        QCOMPARE(open.count(), 1);
        // The signal carries the folder's path, not the display name shown in the row.
        QCOMPARE(open.at(0).at(0).toString(), QStringLiteral("/m/Kind of Blue"));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    }

    void removeEntryKeepsTheDialogOpen()
    {
        FavoritesDialog d(&m_f);
        QSignalSpy changed(&m_f, &Favorites::changed);
        QSignalSpy finished(&d, &QDialog::finished);
        // Row 0 is "Blue Train". Its removal has to show in the widget and in the model, and ask
        // for exactly one save.
        d.entriesWidget()->setCurrentRow(0);
        button(&d, QStringLiteral("削除"))->click();
        QCOMPARE(rows(d.entriesWidget()), QStringList{"Kind of Blue#/m/Kind of Blue"});
        QCOMPARE(m_f.list(0).entries.keys(), QStringList{"/m/Kind of Blue"});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(finished.count(), 0);
        // With no current row the button does nothing, so the one entry left from the removal
        // above is still there.
        d.entriesWidget()->setCurrentRow(-1);
        button(&d, QStringLiteral("削除"))->click();
        QCOMPARE(m_f.list(0).entries.size(), 1);
    }

    void rename_data()
    {
        QTest::addColumn<QString>("answer");  // null: cancelled
        QTest::addColumn<QString>("name");
        QTest::newRow("renamed") << QStringLiteral("ジャズ Trio") << QStringLiteral("ジャズ Trio");
        // fromLatin1("") is empty but not null, so rename() accepts the input with an empty text.
        // A null QString() stands for cancelling instead; both leave the old name.
        QTest::newRow("empty") << QString::fromLatin1("") << QStringLiteral("Rock");
        QTest::newRow("cancelled") << QString() << QStringLiteral("Rock");
    }

    void rename()
    {
        QFETCH(QString, answer);
        QFETCH(QString, name);
        m_f.setActiveIndex(1);
        FavoritesDialog d(&m_f);
        QSignalSpy changed(&m_f, &Favorites::changed);
        QString title, label, prefill;
        // The handler has to be in place before the click, because the values it collects are
        // compared as soon as click() returns: the question is asked and answered within the
        // click.
        onNextModal<QInputDialog>([&](QInputDialog *input) {
            title = input->windowTitle();
            label = input->labelText();
            prefill = input->textValue();
            if (answer.isNull()) {
                input->reject();
                return;
            }
            input->setTextValue(answer);
            input->accept();
        });
        button(&d, QStringLiteral("リスト名変更"))->click();
        QCOMPARE(title, QStringLiteral("リスト名変更"));
        QCOMPARE(label, QStringLiteral("新しい名前："));
        QCOMPARE(prefill, QStringLiteral("Rock"));
        QCOMPARE(m_f.list(1).name, name);
        QCOMPARE(d.listButtons().at(1)->text(), name);
        // An unchanged name must not ask for a save, so the empty and the cancelled row expect 0
        // and only the real rename expects 1.
        QCOMPARE(changed.count(), name == QLatin1String("Rock") ? 0 : 1);
    }

    void deleteList_data()
    {
        QTest::addColumn<int>("active");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("newActive");
        // With index 0 gone, index 0 is still valid and now means "Rock".
        QTest::newRow("first") << 0 << QStringList{"Rock", "Pop"} << 0;
        // With index 2 of three gone, only 0 and 1 remain, so the active index moves back to 1.
        QTest::newRow("last in the sequence") << 2 << QStringList{"Jazz", "Rock"} << 1;
    }

    void deleteList()
    {
        QFETCH(int, active);
        QFETCH(QStringList, left);
        QFETCH(int, newActive);
        m_f.setActiveIndex(active);
        FavoritesDialog d(&m_f);
        QSignalSpy changed(&m_f, &Favorites::changed);
        QSignalSpy finished(&d, &QDialog::finished);
        // No handler for a modal box is set here: the click alone deletes the list, with no
        // question in between.
        button(&d, QStringLiteral("リスト削除"))->click();
        QStringList names;
        for (const FavoriteList &l : m_f.lists())
            names << l.name;
        QCOMPARE(names, left);
        QCOMPARE(m_f.activeIndex(), newActive);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(finished.count(), 1);
        // Deleting a list closes the dialog with its own result code, Reopen, whereas removing an
        // entry leaves it open.
        QCOMPARE(finished.at(0).at(0).toInt(), int(FavoritesDialog::Reopen));
    }

    // List names typed by the user or read from the settings file, and folder
    // names from removable disks, show as written: an "&" is no shortcut mark,
    // a line feed does not break the row, markup is text.
    void namesShowAsText()
    {
        m_f.reset({list("R&B && Soul", {"/m/<font size=7>Big", "/m/Line\nbreak"}), list("<b>Bold</b>\nx", {})}, 0);
        FavoritesDialog d(&m_f);
        QStringList shownButtons;
        for (QPushButton *b : d.listButtons()) {
            // Qt makes an Alt shortcut from a single "&" in a button's text, so an unescaped "R&B"
            // would answer to Alt+B.
            QVERIFY(b->shortcut().isEmpty());
            // The accessible name is the text with Qt's shortcut marks resolved, which is what a
            // user reads; text() would still hold any doubled ampersands.
            shownButtons << QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name);
        }
        QCOMPARE(shownButtons, (QStringList{"R&B && Soul", "<b>Bold</b>\u240ax"}));
        QListWidget *entries = d.entriesWidget();
        QStringList shownRows;
        for (int i = 0; i < entries->count(); ++i) {
            // The item's data is the raw name, and the replacement happens only in the delegate on
            // the way to the screen, so the delegate is asked for each row's text as the view
            // would ask it.
            const QModelIndex index = entries->model()->index(i, 0);
            auto *delegate = qobject_cast<QStyledItemDelegate *>(entries->itemDelegateForIndex(index));
            shownRows << delegate->displayText(index.data(), QLocale());
        }
        QCOMPARE(shownRows, (QStringList{"<font size=7>Big", "Line\u240abreak"}));
        // The entries still name their folders exactly.
        QCOMPARE(entries->item(1)->data(Qt::UserRole).toString(), QStringLiteral("/m/Line\nbreak"));
    }

    void lastListIsKept()
    {
        m_f.reset({list("Only", {"/m/x"})}, 0);
        FavoritesDialog d(&m_f);
        QSignalSpy changed(&m_f, &Favorites::changed);
        QSignalSpy finished(&d, &QDialog::finished);
        QString title, text;
        // The handler both records the warning and closes it. If no box came up, title and text
        // would stay empty and the comparisons below would fail.
        onNextModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        button(&d, QStringLiteral("リスト削除"))->click();
        QCOMPARE(title, QStringLiteral("警告"));
        QCOMPARE(text, QStringLiteral("最後のリストは削除できません"));
        QCOMPARE(m_f.count(), 1);
        QCOMPARE(m_f.list(0).entries.size(), 1);
        // The refusal leaves everything as it was: the list and its entry stay, no save is asked
        // for and the dialog remains open.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(finished.count(), 0);
    }
};

// Widgets need a QApplication, which the guiless main would not create.
QTEST_MAIN(TestFavoritesDialog)
#include "tst_favoritesdialog.moc"
