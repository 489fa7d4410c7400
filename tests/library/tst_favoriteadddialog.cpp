// The "★" dialog offscreen, driven through its widgets: rows, enabled states
// of 追加 / 削除, adding, removing, and creating a list through the name box.
#include "library/FavoriteAddDialog.h"
#include "library/Favorites.h"
#include "FavoritesTesting.h"
#include "NextModal.h"

#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The last part of the path, "Kind of Blue", is the display name expected for the entry once it is
// added.
const QString kFolder = QStringLiteral("/music/Kind of Blue");

} // namespace

using namespace FavoritesTesting;

// Each test fills its own Favorites model, hands it to a dialog by pointer and clicks the real
// buttons. The dialog under test is not run with exec(), so a click returns once its handler is
// done, and result() then tells how the dialog was closed.
class TestFavoriteAddDialog : public QObject {
    Q_OBJECT

private slots:
    void layoutAndRows()
    {
        Favorites f;
        // List 1 is made active so that the preselected row differs from the default 0 and shows
        // that it follows the active index.
        f.reset({list("Jazz", {"/a", "/b", "/c"}), list("Rock", {})}, 1);
        FavoriteAddDialog d(&f, kFolder);
        QCOMPARE(d.windowTitle(), QStringLiteral("リストに追加"));
        QCOMPARE(d.size(), QSize(300, 200));
        QVERIFY(d.findChild<QLabel *>()->text() == QStringLiteral("どのリストに追加しますか？"));
        QCOMPARE(rows(d.listWidget()), (QStringList{"Jazz  (3曲)#0", "Rock  (0曲)#1"}));
        QCOMPARE(d.listWidget()->currentRow(), 1);
        for (const QString &text : {QStringLiteral("＋ 新しいリストを作成"), QStringLiteral("追加"),
                                    QStringLiteral("削除"), QStringLiteral("閉じる")}) {
            QPushButton *b = button(&d, text);
            QVERIFY2(b, qPrintable(text));
            QCOMPARE(b->objectName(), QStringLiteral("toolBtn"));
        }
    }

    // The model starts empty and the test never calls ensureDefaultList(), so it is the dialog's
    // constructor that creates リスト1. The user thus has a row to add to from the start.
    void defaultListWhenNoneExists()
    {
        Favorites f;
        FavoriteAddDialog d(&f, kFolder);
        QCOMPARE(f.count(), 1);
        QCOMPARE(rows(d.listWidget()), QStringList{"リスト1  (0曲)#0"});
        QCOMPARE(d.listWidget()->currentRow(), 0);
        QVERIFY(d.addButton()->isEnabled());
        QVERIFY(!d.removeButton()->isEnabled());
    }

    void enabledStates_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("remove");
        QTest::newRow("list holding the folder") << 0 << false << true;
        QTest::newRow("list without it") << 1 << true << false;
        // Row -1 clears the current row, which leaves neither button a list to act on.
        QTest::newRow("no current row") << -1 << false << false;
    }

    void enabledStates()
    {
        QFETCH(int, row);
        QFETCH(bool, add);
        QFETCH(bool, remove);
        Favorites f;
        f.reset({list("Jazz", {kFolder}), list("Rock", {"/x"})}, 0);
        FavoriteAddDialog d(&f, kFolder);
        // The preselected active list already holds the folder.
        QVERIFY(!d.addButton()->isEnabled());
        QVERIFY(d.removeButton()->isEnabled());
        // Row 0 is already current, so that case confirms the initial state stays; row 1 flips
        // both buttons, and -1 disables both.
        d.listWidget()->setCurrentRow(row);
        QCOMPARE(d.addButton()->isEnabled(), add);
        QCOMPARE(d.removeButton()->isEnabled(), remove);
    }

    void folderWithBarOrLineBreakIsOffered()
    {
        // The settings file escapes both, so such a folder can be a favourite.
        for (const QString &folder : {QStringLiteral("/music/A|B"), QStringLiteral("/music/A\nB")}) {
            Favorites f;
            f.ensureDefaultList();
            FavoriteAddDialog d(&f, folder);
            QVERIFY(d.addButton()->isEnabled());
            d.addButton()->click();
            // The key is the folder exactly as given: escaping belongs to the settings file and
            // must not leak into the model.
            QCOMPARE(f.list(0).entries.keys(), QStringList{folder});
        }
    }

    void addMakesTheListActive()
    {
        Favorites f;
        f.reset({list("Jazz", {}), list("Rock", {})}, 0);
        // The spy is created after reset(), so only what the dialog does to the model is counted.
        QSignalSpy changed(&f, &Favorites::changed);
        FavoriteAddDialog d(&f, kFolder);
        d.listWidget()->setCurrentRow(1);
        d.addButton()->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(f.list(1).entries.value(kFolder), QStringLiteral("Kind of Blue"));
        QVERIFY(f.list(0).entries.isEmpty());
        QCOMPARE(f.activeIndex(), 1);
        // Adding the folder also moves the active index from 0 to 1, yet the two changes together
        // may emit changed() only once.
        QCOMPARE(changed.count(), 1);

        // Opened again, the same list is preselected and offers removal.
        FavoriteAddDialog again(&f, kFolder);
        QCOMPARE(again.listWidget()->currentRow(), 1);
        QCOMPARE(rows(again.listWidget()).value(1), QStringLiteral("Rock  (1曲)#1"));
        QVERIFY(again.removeButton()->isEnabled());
        again.removeButton()->click();
        QCOMPARE(again.result(), int(QDialog::Accepted));
        QVERIFY(f.list(1).entries.isEmpty());
        // The spy has watched the model across both dialogs: one signal for the add and one for
        // the removal.
        QCOMPARE(changed.count(), 2);
    }

    void closeChangesNothing()
    {
        Favorites f;
        f.reset({list("Jazz", {})}, 0);
        QSignalSpy changed(&f, &Favorites::changed);
        FavoriteAddDialog d(&f, kFolder);
        button(&d, QStringLiteral("閉じる"))->click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(f.list(0).entries.isEmpty());
        QCOMPARE(changed.count(), 0);
    }

    void newList_data()
    {
        QTest::addColumn<QString>("answer");  // null: cancelled
        QTest::addColumn<QStringList>("expectedRows");
        QTest::addColumn<int>("currentRow");
        QTest::newRow("named")
            << QStringLiteral("Bossa Nova")
            << QStringList{"Jazz  (1曲)#0", "Rock  (0曲)#1", "Bossa Nova  (0曲)#2"} << 2;
        // Two lists exist, so the suggested name carries the number 3. This row enters the same
        // name the box already shows.
        QTest::newRow("prefilled name kept")
            << QStringLiteral("リスト3")
            << QStringList{"Jazz  (1曲)#0", "Rock  (0曲)#1", "リスト3  (0曲)#2"} << 2;
        QTest::newRow("empty name") << QString::fromLatin1("")
                                    << QStringList{"Jazz  (1曲)#0", "Rock  (0曲)#1"} << 0;
        // Without a new list the rows stay as they were and the current row remains 0, the active
        // list.
        QTest::newRow("cancelled") << QString()
                                   << QStringList{"Jazz  (1曲)#0", "Rock  (0曲)#1"} << 0;
    }

    void newList()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, expectedRows);
        QFETCH(int, currentRow);
        Favorites f;
        f.reset({list("Jazz", {kFolder}), list("Rock", {})}, 0);
        QSignalSpy changed(&f, &Favorites::changed);
        FavoriteAddDialog d(&f, kFolder);
        QString title, label, prefill;
        // The handler has to be in place before the click, because the modal name box holds up
        // click() until it is closed. Title, label and prefill are copied out while the box is
        // open and checked afterwards; had the handler not run, they would still be empty and the
        // comparisons would fail.
        onNextModal<QInputDialog>([&](QInputDialog *input) {
            title = input->windowTitle();
            label = input->labelText();
            prefill = input->textValue();
            // A null answer stands for cancelling. The empty name takes the other path: it is
            // accepted in the box, and the dialog itself has to turn it down.
            if (answer.isNull()) {
                input->reject();
                return;
            }
            input->setTextValue(answer);
            input->accept();
        });
        d.newListButton()->click();
        QCOMPARE(title, QStringLiteral("新しいリスト"));
        QCOMPARE(label, QStringLiteral("リスト名を入力してください："));
        QCOMPARE(prefill, QStringLiteral("リスト3"));
        QCOMPARE(rows(d.listWidget()), expectedRows);
        QCOMPARE(d.listWidget()->currentRow(), currentRow);
        // The model must agree with the widget: a refused or cancelled name may not leave a list
        // behind in either.
        QCOMPARE(f.count(), int(expectedRows.size()));
        // A new list is saved with the next save of any kind, not on its own.
        QCOMPARE(changed.count(), 0);
        // Row 2 is current only where a list was created. That list is empty, so adding is
        // possible although Jazz already holds the folder, and the add makes the new list active.
        if (currentRow == 2) {
            QVERIFY(d.addButton()->isEnabled());
            d.addButton()->click();
            QVERIFY(f.contains(2, kFolder));
            QCOMPARE(f.activeIndex(), 2);
        }
    }
};

// Widgets need a full QApplication, so the GUI-less main used for the non-widget tests would not
// do here.
QTEST_MAIN(TestFavoriteAddDialog)
#include "tst_favoriteadddialog.moc"
