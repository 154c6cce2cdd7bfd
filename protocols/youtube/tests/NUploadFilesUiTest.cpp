// The upload-details sheet offscreen: its records, the category pop-up and when Upload can be pressed.
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "protocols/youtube/sheet/NCategoryTransformer.h"
#include "protocols/youtube/sheet/NUploadFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Each entry pairs the label shown in the pop-up with the term stored in a record. The tests rely
// on this order: index 0 ("Autos") is the category a new record gets, and index 2 is "Film".
const QList<NUploadFiles::Category> kCategories = {
    {"Autos & Vehicles", "Autos"}, {"Comedy", "Comedy"}, {"Film & Animation", "Film"}};
// These paths cover a name with an inner dot, a plain extension and no extension at all, so the
// expected titles are "clip.final", "holiday" and "raw".
const QStringList kPaths = {"/videos/clip.final.mov", "/videos/holiday.mp4", "/videos/raw"};

class UploadSheetTest : public ::testing::Test {
protected:
    // The category list is static and shared by every sheet, so each test starts from kCategories,
    // and TearDown empties it so no later test inherits a list that a test changed.
    void SetUp() override { NUploadFiles::SetCategories(kCategories); }
    void TearDown() override { NUploadFiles::SetCategories({}); }

    // A sheet of kPaths, shown on a window; the answer lands in `got`.
    NUploadFiles* Show() {
        // A second call in the same test replaces the window made by the first.
        window = std::make_unique<QMainWindow>();
        window->resize(700, 500);
        window->show();
        auto* sheet = new NUploadFiles();
        EXPECT_TRUE(sheet->InitWithFiles(kPaths, true));
        // The callback runs only when a button ends the sheet. It keeps the return code and the
        // sheet's record count at that moment, so `got` stays empty until then.
        NSApplication::beginSheet(sheet->Window(), window.get(), [this, sheet](int code) {
            got = code;
            records = sheet->upFiles().size();
        });
        return sheet;
    }
    // Empties a field as typing would.
    static void Clear(QLineEdit* field) {
        // Selecting everything and deleting it empties the field through an edit rather than by
        // setting its text.
        field->selectAll();
        field->del();
    }

    std::unique_ptr<QMainWindow> window;
    std::optional<int> got;
    qsizetype records = 0;
};

// With categories, forward turns a known term into its label and anything else, even a label or
// "", into the first label. Reverse turns a label into its term and anything else into a null
// QVariant. "Comedy" is both label and term, so it maps both ways.
TEST_F(UploadSheetTest, TransformerTurnsTermsIntoLabelsAndBack) {
    const auto t = ValueTransformer::ValueTransformerForName(NCategoryTransformer::kName);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->AllowsReverseTransformation());
    struct Case {
        bool withCategories;
        const char* in;
        QVariant forward; // term -> label
        QVariant back;    // label -> term
    };
    const Case cases[] = {
        {true, "Film", "Film & Animation", QVariant()},
        {true, "Film & Animation", "Autos & Vehicles", "Film"},
        {true, "Unknown", "Autos & Vehicles", QVariant()},
        {true, "", "Autos & Vehicles", QVariant()},
        {true, "Comedy", "Comedy", "Comedy"},
        {false, "Film", "", QVariant()},
        {false, "", "", QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.withCategories << " \"" << c.in << '"');
        // The list is set per case because the transformer reads the current shared list on each
        // call.
        NUploadFiles::SetCategories(c.withCategories ? kCategories : QList<NUploadFiles::Category>());
        EXPECT_EQ(t->TransformedValue(QString::fromUtf8(c.in)), c.forward);
        EXPECT_EQ(t->ReverseTransformedValue(QString::fromUtf8(c.in)), c.back);
    }
}

TEST_F(UploadSheetTest, RecordStartsWithItsDefaultsAndIsKnownByItsPath) {
    const std::pair<const char*, const char*> titles[] = {
        {"/v/clip.final.mov", "clip.final"}, {"/v/raw", "raw"}, {"/v/.hidden", ".hidden"}, {"/v.d/x", "x"}};
    // The title is the file name without its last extension. A leading dot alone is not an
    // extension, and a dot in a folder name does not count.
    for (const auto& [path, title] : titles)
        EXPECT_EQ(NUpFile::InitWithPath(path).title, title) << path;

    NUpFile f = NUpFile::InitWithPath("/v/clip.final.mov");
    EXPECT_EQ(f.desc, "My movie");
    EXPECT_EQ(f.keywords, "movie");
    EXPECT_EQ(f.category, "Autos");
    EXPECT_FALSE(f.isPrivate);
    EXPECT_EQ(f.Description(), "Path: /v/clip.final.mov");
    f.title = "changed";
    f.isPrivate = true;
    // Records compare equal by path alone: a changed title and privacy still match a fresh record
    // of the same path.
    EXPECT_EQ(f, NUpFile::InitWithPath("/v/clip.final.mov"));
    EXPECT_FALSE(f == NUpFile::InitWithPath("/v/other.mov"));
    // The copy carries the initial title and privacy, not the edits made above.
    const NUpFile copy = f.Copy();
    EXPECT_EQ(copy.title, "clip.final");
    EXPECT_FALSE(copy.isPrivate);

    // A new record's category is the first term of the list, so with no list it is empty.
    NUploadFiles::SetCategories({});
    EXPECT_EQ(NUpFile::InitWithPath("/v/clip.mov").category, "");
}

TEST_F(UploadSheetTest, BeforeTheCategoriesArriveThePopUpIsEmpty) {
    NUploadFiles::SetCategories({});
    NUploadFiles* sheet = Show();
    EXPECT_EQ(sheet->iCategoryPopup->count(), 0);
    for (const NUpFile& f : sheet->upFiles())
        EXPECT_EQ(f.category, "");
    // An empty category does not hold Upload back: the sheet still ends with kSheetYes.
    sheet->iUpload->click();
    EXPECT_EQ(got, kSheetYes);

    NUploadFiles::SetCategories(kCategories);
    sheet = Show();
    EXPECT_EQ(sheet->iCategoryPopup->count(), 3);
    EXPECT_EQ(sheet->iCategoryPopup->currentText(), "Autos & Vehicles");
    EXPECT_EQ(sheet->upFiles()[0].category, "Autos");
    // The pop-up and check box write only to the record shown, record 0, so record 1 keeps its
    // defaults.
    sheet->iCategoryPopup->setCurrentIndex(2);
    sheet->iPrivate->setChecked(true);
    EXPECT_EQ(sheet->upFiles()[0].category, "Film");
    EXPECT_TRUE(sheet->upFiles()[0].isPrivate);
    EXPECT_FALSE(sheet->upFiles()[1].isPrivate);
    sheet->iList->setCurrentRow(1); // the fields show the record chosen
    EXPECT_EQ(sheet->iName->text(), "holiday");
    EXPECT_EQ(sheet->iCategoryPopup->currentText(), "Autos & Vehicles");
    EXPECT_FALSE(sheet->iPrivate->isChecked());
    // Going back shows record 0's own choices again.
    sheet->iList->setCurrentRow(0);
    EXPECT_EQ(sheet->iCategoryPopup->currentText(), "Film & Animation");
    EXPECT_TRUE(sheet->iPrivate->isChecked());
}

// Upload is enabled only while every record has a title and keywords, whichever record the fields
// show.
TEST_F(UploadSheetTest, UploadWaitsForEveryRecordNotJustTheShownOne) {
    NUploadFiles* sheet = Show();
    EXPECT_EQ(sheet->iName->text(), "clip.final");
    EXPECT_TRUE(sheet->iUpload->isEnabled());

    Clear(sheet->iName);
    EXPECT_EQ(sheet->upFiles()[0].title, "");
    EXPECT_FALSE(sheet->iUpload->isEnabled());
    sheet->iList->setCurrentRow(2); // every field shown is filled, but record 0 has no title
    EXPECT_EQ(sheet->iName->text(), "raw");
    EXPECT_FALSE(sheet->iUpload->isEnabled());
    // Record 2, now shown, loses its keywords.
    Clear(sheet->iKeys);
    sheet->iList->setCurrentRow(0);
    sheet->iName->insert("My clip");
    EXPECT_FALSE(sheet->iUpload->isEnabled()); // record 2 still has no keywords
    sheet->iList->setCurrentRow(2);
    sheet->iKeys->insert("cats");
    EXPECT_TRUE(sheet->iUpload->isEnabled());
    EXPECT_EQ(sheet->upFiles()[0].title, "My clip");
    // The list row's text follows the record's title.
    EXPECT_EQ(sheet->iList->item(0)->text(), "My clip");

    // Cancel is found by its object name. It ends the sheet with kSheetNo, and the callback still
    // sees all three records.
    sheet->Window()->findChild<QPushButton*>("iCancelBt")->click();
    EXPECT_EQ(got, kSheetNo);
    EXPECT_EQ(records, 3);
}

// The pop-up keeps the entries it had when shown: index 2 still means "Film", and the labels come
// from the earlier list.
TEST_F(UploadSheetTest, ANewCategoryListLeavesAnOpenSheetWorking) {
    NUploadFiles* sheet = Show();
    NUploadFiles::SetCategories({{"Music", "Music"}, {"News & Politics", "News"}});
    sheet->iCategoryPopup->setCurrentIndex(2);
    EXPECT_EQ(sheet->upFiles()[0].category, "Film");
    sheet->iList->setCurrentRow(1);
    EXPECT_EQ(sheet->iCategoryPopup->currentText(), "Autos & Vehicles");
    sheet->iList->setCurrentRow(0);
    EXPECT_EQ(sheet->iCategoryPopup->currentText(), "Film & Animation");
}

} // namespace
