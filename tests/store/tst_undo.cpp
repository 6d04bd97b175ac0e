// Every change of a project is a step the user can undo and redo: typing
// merges into one step until it ends, each step says what it undoes in words,
// the project is modified exactly while the steps differ from the file, and a
// save writes what is shown after any undo and redo, or nothing at all.

#include "FbConnection.h"
#include "FbStatement.h"
#include "StoreTestSupport.h"

#include <QSignalSpy>
#include <QUndoStack>

using namespace storetest;

namespace {

// A saved project whose stress rows have the numbers 1..rows, one a minute.
std::unique_ptr<TMainDataModule> SavedProject(TProject& p, int rows)
{
    auto dm = p.CreateAndOpen();
    if (!dm)
        return nullptr;
    std::vector<TTNZResult> tnz;
    for (int n = 1; n <= rows; ++n)
        tnz.push_back(TNZRow(DateTime(2024, 7, 1, 9, n), n));
    dm->ImportResults(tnz, {OSCIRow(DateTime(2024, 7, 1), 1)});
    dm->SaveChanges();
    return dm;
}

QStringList UndoTexts(const QUndoStack& stack)
{
    QStringList texts;
    for (int i = 0; i < stack.count(); ++i)
        texts << stack.text(i);
    return texts;
}

// The stress rows as "number" or "number:comment", and the description.
QString Shown(const TMainDataModule& dm)
{
    QStringList rows;
    for (int i = 0; i < dm.Stress().Count(); ++i) {
        const QString comment = dm.CommentText(TResultKind::TNZ, i);
        rows << QString::number(dm.Stress().At(i).Number) +
                    (comment.isEmpty() ? QString() : ":" + comment);
    }
    return rows.join(' ') + " | " + dm.DescriptionText();
}

} // namespace

class TestUndo : public QObject
{
    Q_OBJECT

private slots:
    void typingMergesIntoOneStep_data();
    void typingMergesIntoOneStep();
    void undoTexts_data();
    void undoTexts();
    void countedResults_data();
    void countedResults();
    void modifiedFollowsTheStack();
    void saveAndDiscardEmptyTheStack();
    void saveWritesWhatIsShown_data();
    void saveWritesWhatIsShown();
    void failedSaveKeepsEverything_data();
    void failedSaveKeepsEverything();
};

void TestUndo::typingMergesIntoOneStep_data()
{
    // Each action: "N=text" types the comment of stress row N, "D=text" the
    // description, "end" ends typing (the editor lost focus, Enter).
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("undoTexts");
    QTest::addColumn<QStringList>("afterEachUndo"); // Shown() after each undo, from the top
    QTest::newRow("characters typed into one comment")
        << QStringList{"0=з", "0=за", "0=зам"} << QStringList{"ввод комментария"}
        << QStringList{"1 2 3 | "};
    QTest::newRow("typing ended splits the steps")
        << QStringList{"0=з", "0=за", "end", "0=за!", "0=за!!"}
        << QStringList{"ввод комментария", "ввод комментария"}
        << QStringList{"1:за 2 3 | ", "1 2 3 | "};
    QTest::newRow("another row is another step")
        << QStringList{"0=а", "1=б", "1=бв", "0=аа"}
        << QStringList{"ввод комментария", "ввод комментария", "ввод комментария"}
        << QStringList{"1:а 2:бв 3 | ", "1:а 2 3 | ", "1 2 3 | "};
    QTest::newRow("description typed")
        << QStringList{"D=м", "D=мо", "D=мост", "end", "D=мост 2"}
        << QStringList{"ввод описания", "ввод описания"} << QStringList{"1 2 3 | мост", "1 2 3 | "};
    QTest::newRow("comment and description apart")
        << QStringList{"D=м", "0=к", "D=мо"}
        << QStringList{"ввод описания", "ввод комментария", "ввод описания"}
        << QStringList{"1:к 2 3 | м", "1 2 3 | м", "1 2 3 | "};
    QTest::newRow("erased to nothing") << QStringList{"0=ab", "end", "0=a", "0="}
                                       << QStringList{"ввод комментария", "ввод комментария"}
                                       << QStringList{"1:ab 2 3 | ", "1 2 3 | "};
    // A character typed and erased again changes nothing: no step, not
    // modified (closing does not ask to save).
    QTest::newRow("typed and erased again")
        << QStringList{"0=к", "0="} << QStringList{} << QStringList{};
    QTest::newRow("description typed and erased again")
        << QStringList{"D=о", "D=об", "D=о", "D="} << QStringList{} << QStringList{};
    QTest::newRow("typed back after typing ended")
        << QStringList{"0=к", "end", "0=кк", "0=к"} << QStringList{"ввод комментария"}
        << QStringList{"1 2 3 | "};
    QTest::newRow("the same text again is no step")
        << QStringList{"0=x", "end", "0=x", "D=", "end"} << QStringList{"ввод комментария"}
        << QStringList{"1 2 3 | "};
}

void TestUndo::typingMergesIntoOneStep()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, undoTexts);
    QFETCH(QStringList, afterEachUndo);
    TProject p;
    auto dm = SavedProject(p, 3);
    QVERIFY(dm);
    for (const QString& action : actions) {
        if (action == "end") {
            dm->EndTyping();
            continue;
        }
        const QString text = action.section('=', 1);
        if (action.startsWith("D"))
            dm->SetDescription(text);
        else
            dm->SetComment(TResultKind::TNZ, action.section('=', 0, 0).toInt(), text);
    }
    QCOMPARE(UndoTexts(*dm->UndoStack()), undoTexts);
    const QString typed = Shown(*dm);
    for (const QString& shown : afterEachUndo) {
        dm->UndoStack()->undo();
        QCOMPARE(Shown(*dm), shown);
    }
    QVERIFY(!dm->IsModified());
    // Every pending comment went back to as read: a save writes nothing.
    for (const TStressRow& row : dm->Stress().Rows())
        QCOMPARE(row.Pending, uint8_t(rpNone));
    while (dm->UndoStack()->canRedo())
        dm->UndoStack()->redo();
    QCOMPARE(Shown(*dm), typed);
}

void TestUndo::undoTexts_data()
{
    // What the user does to a saved project of 25 stress rows, and the text
    // of the step ("Отменить …" in the menu).
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    QTest::newRow("one row") << "delete 1"
                             << "удаление результата";
    QTest::newRow("two rows") << "delete 2"
                              << "удаление 2 результатов";
    QTest::newRow("three rows") << "delete 3"
                                << "удаление 3 результатов";
    QTest::newRow("five rows") << "delete 5"
                               << "удаление 5 результатов";
    QTest::newRow("eleven rows") << "delete 11"
                                 << "удаление 11 результатов";
    QTest::newRow("twenty-one rows") << "delete 21"
                                     << "удаление 21 результата";
    QTest::newRow("twenty-two rows") << "delete 22"
                                     << "удаление 22 результатов";
    QTest::newRow("the same row twice") << "delete 1 1"
                                        << "удаление результата";
    QTest::newRow("every row") << "delete all"
                               << "удаление всех записей";
    QTest::newRow("a reading") << "read"
                               << "чтение из прибора";
    QTest::newRow("a comment") << "comment"
                               << "ввод комментария";
    QTest::newRow("the description") << "describe"
                                     << "ввод описания";
}

void TestUndo::undoTexts()
{
    QFETCH(QString, action);
    QFETCH(QString, text);
    TProject p;
    auto dm = SavedProject(p, 25);
    QVERIFY(dm);
    if (action == "delete all") {
        dm->DeleteAllTNZRecords();
    } else if (action == "delete 1 1") {
        dm->DeleteRows(TResultKind::TNZ, {4, 4});
    } else if (action.startsWith("delete ")) {
        std::vector<int> rows;
        for (int i = action.section(' ', 1).toInt() - 1; i >= 0; --i)
            rows.push_back(i);
        dm->DeleteRows(TResultKind::TNZ, rows);
    } else if (action == "read") {
        dm->ImportResults({TNZRow(DateTime(2024, 8, 1), 1)}, {OSCIRow(DateTime(2024, 8, 1), 1)});
    } else if (action == "comment") {
        dm->SetComment(TResultKind::OSCI, 0, "заметка");
    } else if (action == "describe") {
        dm->SetDescription("объект");
    }
    QCOMPARE(UndoTexts(*dm->UndoStack()), QStringList{text});
    if (action.startsWith("delete ") && action != "delete all")
        QCOMPARE(dm->RowCount(TResultKind::TNZ),
                 25 - (action == "delete 1 1" ? 1 : action.section(' ', 1).toInt()));
}

void TestUndo::countedResults_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "0 результатов";
    QTest::newRow("1") << 1 << "1 результат";
    QTest::newRow("2") << 2 << "2 результата";
    QTest::newRow("4") << 4 << "4 результата";
    QTest::newRow("5") << 5 << "5 результатов";
    QTest::newRow("11") << 11 << "11 результатов";
    QTest::newRow("12") << 12 << "12 результатов";
    QTest::newRow("14") << 14 << "14 результатов";
    QTest::newRow("21") << 21 << "21 результат";
    QTest::newRow("22") << 22 << "22 результата";
    QTest::newRow("25") << 25 << "25 результатов";
    QTest::newRow("101") << 101 << "101 результат";
    QTest::newRow("111") << 111 << "111 результатов";
    QTest::newRow("112") << 112 << "112 результатов";
    QTest::newRow("1000000") << 1000000 << "1000000 результатов";
}

void TestUndo::countedResults()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(CountedResults(count, "результат", "результата", "результатов"), text);
}

// Modified means: the steps since the last save or open differ from it.
// Undoing back to that point is unmodified again, redoing modified again.
void TestUndo::modifiedFollowsTheStack()
{
    TProject p;
    auto dm = SavedProject(p, 3);
    QVERIFY(dm);
    QSignalSpy modified(dm.get(), &TMainDataModule::ModifiedChanged);
    QUndoStack* stack = dm->UndoStack();
    QVERIFY(!dm->IsModified());

    dm->DeleteRows(TResultKind::TNZ, {1});
    dm->SetComment(TResultKind::TNZ, 0, "к");
    dm->ImportResults({TNZRow(DateTime(2024, 8, 1), 1)}, {});
    QVERIFY(dm->IsModified());
    QCOMPARE(modified.count(), 1);
    QCOMPARE(modified.at(0).at(0).toBool(), true);

    stack->undo();
    stack->undo();
    QVERIFY(dm->IsModified());
    stack->undo();
    QVERIFY(!dm->IsModified());
    QVERIFY(!dm->HasPendingDeletions() && !dm->HasPendingAdditions());
    QCOMPARE(modified.count(), 2);
    QCOMPARE(modified.at(1).at(0).toBool(), false);
    stack->redo();
    QVERIFY(dm->IsModified());
    QCOMPARE(modified.count(), 3);

    // Saved in the middle: the saved state is the start again.
    dm->SaveChanges();
    QVERIFY(!dm->IsModified());
    QCOMPARE(modified.count(), 4);
    dm->SetDescription("о");
    QVERIFY(dm->IsModified());
    stack->undo();
    QVERIFY(!dm->IsModified());
    QCOMPARE(modified.count(), 6);
    // Undo past nothing and a change that changes nothing leave it alone.
    stack->undo();
    dm->DeleteRows(TResultKind::TNZ, {99, -1});
    dm->SetComment(TResultKind::TNZ, 0, dm->CommentText(TResultKind::TNZ, 0));
    QVERIFY(!dm->IsModified());
    QCOMPARE(modified.count(), 6);

    // A closed project is not modified, whatever it had.
    dm->SetDescription("о");
    dm->CloseDatabase();
    QVERIFY(!dm->IsModified());
    QCOMPARE(stack->count(), 0);
}

void TestUndo::saveAndDiscardEmptyTheStack()
{
    TProject p;
    auto dm = SavedProject(p, 4);
    QVERIFY(dm);
    QUndoStack* stack = dm->UndoStack();
    const QString asSaved = Shown(*dm);
    dm->SetDescription("о");
    dm->DeleteRows(TResultKind::TNZ, {0, 2});
    dm->SetComment(TResultKind::TNZ, 0, "к");
    dm->ImportResults({TNZRow(DateTime(2024, 8, 1), 1)}, {});
    stack->undo(); // a step undone is dropped too
    QCOMPARE(stack->count(), 4);

    dm->DiscardChanges();
    QCOMPARE(stack->count(), 0);
    QVERIFY(!stack->canUndo() && !stack->canRedo());
    QVERIFY(!dm->IsModified());
    QCOMPARE(Shown(*dm), asSaved);

    dm->DeleteRows(TResultKind::TNZ, {3});
    dm->SetComment(TResultKind::TNZ, 0, "к");
    stack->undo();
    dm->SaveChanges();
    QCOMPARE(stack->count(), 0);
    QVERIFY(!stack->canUndo() && !stack->canRedo());
    QVERIFY(stack->isClean());
    QCOMPARE(Shown(*dm), QString("1 2 3 | "));
    // Discarding after a save keeps what was saved.
    dm->DiscardChanges();
    QCOMPARE(Shown(*dm), QString("1 2 3 | "));
}

void TestUndo::saveWritesWhatIsShown_data()
{
    // A saved project of stress rows 1, 2, 3. One letter a step: d delete the
    // first row, m delete the first two rows, x delete all, i read rows 4
    // and 5, w comment the first row "к", W type on into it (after typing
    // ended) "к2", e describe "о", u undo, r redo.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("file"); // Shown() of the file read back
    QTest::newRow("nothing") << ""
                             << "1 2 3 | ";
    QTest::newRow("everything undone") << "dwieuuuu"
                                       << "1 2 3 | ";
    QTest::newRow("deletion undone") << "du"
                                     << "1 2 3 | ";
    QTest::newRow("deletion redone") << "dur"
                                     << "2 3 | ";
    QTest::newRow("several rows undone and redone") << "murur"
                                                    << "3 | ";
    QTest::newRow("reading undone") << "iu"
                                    << "1 2 3 | ";
    QTest::newRow("reading redone") << "iur"
                                    << "1 2 3 4 5 | ";
    QTest::newRow("second typing undone") << "wWu"
                                          << "1:к 2 3 | ";
    QTest::newRow("comment of a deleted row") << "wd"
                                              << "2 3 | ";
    QTest::newRow("deleted commented row back") << "wdu"
                                                << "1:к 2 3 | ";
    QTest::newRow("description undone, comment kept") << "weu"
                                                      << "1:к 2 3 | ";
    QTest::newRow("delete all undone, then a reading") << "xui"
                                                       << "1 2 3 4 5 | ";
    QTest::newRow("delete all redone") << "xur"
                                       << " | ";
    QTest::newRow("new step after undo drops the redo") << "duwr"
                                                        << "1:к 2 3 | ";
    QTest::newRow("comment on a read row") << "iuurrmw"
                                           << "3:к 4 5 | ";
    QTest::newRow("everything") << "iwdeWmuuuruxuri"
                                << "4 5 | ";
}

// After any undo and redo, the file gets exactly what is shown: reopened, it
// shows the same.
void TestUndo::saveWritesWhatIsShown()
{
    QFETCH(QString, steps);
    QFETCH(QString, file);
    TProject p;
    auto dm = SavedProject(p, 3);
    QVERIFY(dm);
    QUndoStack* stack = dm->UndoStack();
    for (QChar step : steps) {
        switch (step.toLatin1()) {
        case 'd':
            dm->DeleteRows(TResultKind::TNZ, {0});
            break;
        case 'm':
            dm->DeleteRows(TResultKind::TNZ, {0, 1});
            break;
        case 'x':
            dm->DeleteAllTNZRecords();
            break;
        case 'i':
            dm->ImportResults(
                {TNZRow(DateTime(2024, 7, 1, 9, 4), 4), TNZRow(DateTime(2024, 7, 1, 9, 5), 5)}, {});
            break;
        case 'w':
            dm->SetComment(TResultKind::TNZ, 0, "к");
            dm->EndTyping();
            break;
        case 'W':
            dm->SetComment(TResultKind::TNZ, 0, "к2");
            dm->EndTyping();
            break;
        case 'e':
            dm->SetDescription("о");
            break;
        case 'u':
            stack->undo();
            break;
        case 'r':
            stack->redo();
            break;
        default:
            QFAIL("unknown step");
        }
    }
    QCOMPARE(Shown(*dm), file);
    dm->SaveChanges();
    QCOMPARE(Shown(*dm), file);
    dm.reset();
    auto reread = p.Open();
    QVERIFY(reread);
    QCOMPARE(Shown(*reread), file);
    QCOMPARE(reread->RowCount(TResultKind::OSCI), 1);
}

void TestUndo::failedSaveKeepsEverything_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("a trigger refuses a row") << "trigger";
    QTest::newRow("the connection was shut down") << "shutdown";
}

// A save that fails keeps every step and change: nothing of it is in the
// file, the steps still undo and redo, and the project stays modified.
void TestUndo::failedSaveKeepsEverything()
{
    QFETCH(QString, cause);
    TProject p;
    auto dm = SavedProject(p, 3);
    QVERIFY(dm);
    dm->SetDescription("объект");
    dm->DeleteRows(TResultKind::TNZ, {0});
    dm->SetComment(TResultKind::TNZ, 1, "к");
    dm->ImportResults({TNZRow(DateTime(2024, 7, 1, 9, 4), 4)}, {});
    const QString shown = Shown(*dm);
    const QStringList steps = UndoTexts(*dm->UndoStack());

    {
        // Another connection of this process: the engine lets it change the
        // file under the open project.
        TFbConnection other;
        other.Attach(p.Path, "SYSDBA", "x", "WIN1251");
        if (cause == "trigger") {
            other.ExecuteImmediate("CREATE EXCEPTION REFUSED 'refused'");
            other.CommitRetaining();
            other.ExecuteImmediate(
                "CREATE TRIGGER REFUSE FOR TNZ_RESULT_TABLE BEFORE INSERT AS BEGIN "
                "EXCEPTION REFUSED; END");
        } else {
            other.ExecuteImmediate("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
                                   "CURRENT_CONNECTION");
        }
        other.Commit();
        other.Detach();
    }
    QSignalSpy modified(dm.get(), &TMainDataModule::ModifiedChanged);
    QVERIFY_THROWS_EXCEPTION(TFbError, dm->SaveChanges());
    QVERIFY(dm->IsModified());
    QCOMPARE(modified.count(), 0);
    QCOMPARE(Shown(*dm), shown);
    QCOMPARE(UndoTexts(*dm->UndoStack()), steps);
    QVERIFY(dm->HasPendingDeletions());
    QVERIFY(dm->HasPendingAdditions());
    // The steps still work.
    dm->UndoStack()->undo();
    dm->UndoStack()->undo();
    QCOMPARE(Shown(*dm), QString("2 3 | объект"));
    dm->UndoStack()->redo();
    dm->UndoStack()->redo();
    QCOMPARE(Shown(*dm), shown);

    if (cause == "trigger") {
        // With the cause gone the same save goes through.
        TFbConnection other;
        other.Attach(p.Path, "SYSDBA", "x", "WIN1251");
        other.ExecuteImmediate("DROP TRIGGER REFUSE");
        other.Commit();
        other.Detach();
        dm->SaveChanges();
        QVERIFY(!dm->IsModified());
        dm.reset();
        auto reread = p.Open();
        QVERIFY(reread);
        QCOMPARE(Shown(*reread), shown);
        return;
    }
    // Without a connection the project still closes, and the file holds what
    // the last good save wrote.
    dm->CloseDatabase();
    QVERIFY(!dm->IsDatabaseOpen());
    auto reread = p.Open();
    QVERIFY(reread);
    QCOMPARE(Shown(*reread), QString("1 2 3 | "));
}

QTEST_GUILESS_MAIN(TestUndo)
#include "tst_undo.moc"
