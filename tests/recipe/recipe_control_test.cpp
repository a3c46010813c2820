// The window's recipes through the program's real file dialogs and message boxes: saving the
// window's state, opening it again at the next start, refusing bad recipes with their line, and
// the one report of a last recipe that has gone.
#include "app/recipe/recipe_control.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/menu.h"
#include "res/resource_ids.h"
#include "tests/file_dialog/file_dialog_answers.h"
#include "tests/framework/modal_test_helpers.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RecipeControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    ASSERT_TRUE(folder.isValid());
    config = Path("config/tarnwell.ini");
    fs::create_directories(folder.path().toStdString() + "/config");
    Write("camera.ini", "[capture]\nsource = videotestsrc\n");
  }
  void TearDown() override {
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
  }

  std::string Path(const std::string& name) const {
    const std::string path = folder.path().toStdString() + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    return path;
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }

  QTemporaryDir folder;
  std::string config;
};

// The save dialog's question whether to replace the file: Yes.
void AnswerReplace() {
  ModalAnswers::Push([](QWidget& window) {
    auto* box = qobject_cast<QMessageBox*>(&window);
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
  });
}

const WindowRecipeState kState{{256, 240, 80}, {140, 12.5}, std::nullopt};

void ExpectApplies(const std::optional<RecipeToApply>& applied, const std::string& name,
                   const WindowRecipeState& state) {
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->name, name);
  EXPECT_EQ(applied->circle.centerX, state.circle.centerX);
  EXPECT_EQ(applied->circle.centerY, state.circle.centerY);
  EXPECT_EQ(applied->circle.radius, state.circle.radius);
  EXPECT_EQ(applied->criteria.reference, state.criteria.reference);
  EXPECT_EQ(applied->criteria.tolerance, state.criteria.tolerance);
  EXPECT_EQ(applied->cameraSettingsPath, state.cameraSettingsPath);
}

TEST_F(RecipeControlTest, SavedRecipeIsInUseAndOpensAgainAtTheNextStart) {
  WindowRecipeState state = kState;
  state.cameraSettingsPath = Path("camera.ini");
  {
    RecipeControl recipes(config);
    EXPECT_EQ(recipes.TitleFor("Tarnwell"), "Tarnwell");
    EXPECT_FALSE(recipes.OpenAtStart(nullptr, std::nullopt)) << "nothing to open the first time";
    AnswerByTyping(Path("部品A17"));
    ASSERT_TRUE(recipes.SaveChosen(nullptr, state));
    EXPECT_EQ(recipes.Name(), "部品A17") << "a new file names a new recipe, with the recipes' own extension";
    EXPECT_EQ(recipes.TitleFor("Tarnwell"), "Tarnwell [部品A17]");
    EXPECT_EQ(ReadText(Path("部品A17.recipe")),
              "[recipe]\nname = 部品A17\ncenter_x = 256\ncenter_y = 240\nradius = 80\nreference = 140\n"
              "tolerance = 12.5\ncamera_settings = camera.ini\n");
  }
  RecipeControl nextStart(config);
  ExpectApplies(nextStart.OpenAtStart(nullptr, std::nullopt), "部品A17", state);
  EXPECT_EQ(nextStart.Name(), "部品A17");

  // Saved over the recipe in use it keeps its name; a camera outside its folder is named in full.
  const std::string outside = (fs::path(folder.path().toStdString()).parent_path() / "camera.ini").string();
  state.circle.radius = 3;
  state.cameraSettingsPath = outside;
  AnswerFileDialog([&](QFileDialog& dialog) {
    AnswerReplace();
    TypeName(dialog, "部品A17");  // in the folder of the recipe in use, after the question to replace it
  });
  ASSERT_TRUE(nextStart.SaveChosen(nullptr, state));
  const std::string text = ReadText(Path("部品A17.recipe"));
  EXPECT_NE(text.find("name = 部品A17\n"), std::string::npos) << text;
  EXPECT_NE(text.find("radius = 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("camera_settings = " + outside + "\n"), std::string::npos) << text;
}

TEST_F(RecipeControlTest, CommandLineRecipeComesBeforeTheLastOne) {
  RecipeControl recipes(config);
  const std::string a = Write("a.ini",
                              "[recipe]\nname = a\ncenter_x = 256\ncenter_y = 240\nradius = 80\n"
                              "reference = 140\ntolerance = 12.5\n");
  const std::string b = Write("b.ini",
                              "[recipe]\nname = b\ncenter_x = 256\ncenter_y = 240\nradius = 80\n"
                              "reference = 140\ntolerance = 12.5\n");
  ExpectApplies(recipes.Open(nullptr, a), "a", kState);
  RecipeControl nextStart(config);
  ExpectApplies(nextStart.OpenAtStart(nullptr, b), "b", kState);
  RecipeControl thirdStart(config);
  ExpectApplies(thirdStart.OpenAtStart(nullptr, std::nullopt), "b", kState);  // the last one opened
}

// A bad recipe is refused with its line and changes nothing: the recipe in use stays.
TEST_F(RecipeControlTest, OpeningABadRecipeSaysWhichLineAndKeepsTheRecipeInUse) {
  RecipeControl recipes(config);
  const std::string good = Write("good.ini",
                                 "[recipe]\nname = good\ncenter_x = 256\ncenter_y = 240\nradius = 80\n"
                                 "reference = 140\ntolerance = 12.5\n");
  ExpectApplies(recipes.Open(nullptr, good), "good", kState);
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"out of range", "[recipe]\nname = x\ncenter_x = 999\n", "3 行目: 中心X（center_x）が画像（512 × 480）の外です"},
      {"missing keys", "[recipe]\nname = x\n", "1 行目: 必要なキーがありません: center_x, center_y, radius"},
      {"unknown key", "[recipe]\nnme = x\n", "2 行目: レシピのキーではありません"},
      {"missing camera file", ReadText(good) + "camera_settings = gone.ini\n",
       "8 行目: カメラ設定ファイル（camera_settings）がありません"},
      {"not UTF-8", "[recipe]\nname = \x82\xA0\n", "2 行目: UTF-8 のテキストではありません"},
      {"bidirectional override",
       "[recipe]\nname = a\xE2\x80\xAE"
       "b\n",
       "2 行目: 見えない書式文字（双方向の制御など）があります"},
      {"radius too small", "[recipe]\nname = x\ncenter_x = 1\ncenter_y = 1\nradius = 2\nreference = 1\ntolerance = 1\n",
       "5 行目: 半径（radius）が最小の 3 より小さい値です"},
      {"not a number", "[recipe]\nname = x\ncenter_x = 1\ncenter_y = 1\nradius = 3\nreference = abc\ntolerance = 1\n",
       "6 行目: 基準濃度値（reference）が数値ではありません"},
      {"too large", std::string(70000, ';'), "ファイルが大きすぎます（64 KiB まで）"},
  };
  for (const auto& c : cases) {
    const std::string bad = Write("bad.ini", c.text);
    SeenMessageBox seen;
    AnswerByTyping("bad.ini");  // the dialog opens in the folder of the recipe in use
    AnswerMessageBox(seen);
    EXPECT_FALSE(recipes.OpenChosen(nullptr)) << c.what;
    EXPECT_TRUE(seen.shown) << c.what;
    EXPECT_EQ(seen.icon, QMessageBox::Warning) << c.what;
    EXPECT_EQ(seen.text.rfind("レシピを開けませんでした。\n" + bad + "\n", 0), 0u) << c.what << ": " << seen.text;
    EXPECT_NE(seen.text.find("\n" + c.message), std::string::npos) << c.what << ": " << seen.text;
    EXPECT_EQ(recipes.Name(), "good") << c.what;
  }
  RecipeControl nextStart(config);
  // The reason is the operator's language; what the recipe's text says stays for stderr.
  // A refused recipe is not the last one opened.
  ExpectApplies(nextStart.OpenAtStart(nullptr, std::nullopt), "good", kState);

  // Cancelling the dialog changes nothing and says nothing.
  AnswerFileDialog([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(nextStart.OpenChosen(nullptr));
  EXPECT_EQ(nextStart.Name(), "good");
}

TEST_F(RecipeControlTest, ALastRecipeThatHasGoneIsReportedOnceAndTheDefaultsStay) {
  const std::string path = Write("gone.ini",
                                 "[recipe]\nname = gone\ncenter_x = 256\ncenter_y = 240\nradius = 80\n"
                                 "reference = 140\ntolerance = 12.5\n");
  ASSERT_TRUE(RecipeControl(config).Open(nullptr, path));
  fs::remove(path);

  RecipeControl start(config);
  SeenMessageBox seen;
  AnswerMessageBox(seen);
  EXPECT_FALSE(start.OpenAtStart(nullptr, std::nullopt));
  EXPECT_EQ(seen.text, "前回開いたレシピがありません。既定値で始めます。\n" + path);
  EXPECT_EQ(start.Name(), "");

  // The next start is quiet: a message box now would be closed unanswered and counted.
  RecipeControl nextStart(config);
  EXPECT_FALSE(nextStart.OpenAtStart(nullptr, std::nullopt));
}

// The open dialog lists recipes (*.recipe) by their product's name, apart from the camera settings
// files beside them; under all files a recipe written as *.ini before is named and opens too.
TEST_F(RecipeControlTest, TheOpenDialogListsRecipesByTheirProductsName) {
  const std::string body = "center_x = 256\ncenter_y = 240\nradius = 80\nreference = 140\ntolerance = 12.5\n";
  const std::string a17 = Write("a17.recipe", "[recipe]\nname = part-A17\n" + body);
  Write("older.ini", "[recipe]\nname = 部品 #2\n" + body);
  Write("broken.recipe", "[recipe]\nname = x\n");
  RecipeControl recipes(config);
  ASSERT_TRUE(recipes.Open(nullptr, a17));  // the dialog opens in its folder

  // The type column of each listed file, once the folder is listed.
  const auto typesShown = [](QFileDialog& dialog, int files) {
    auto* view = dialog.findChild<QTreeView*>("treeView");
    QMap<QString, QString> types;
    if (!view) return types;
    if (!QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == files; }, 10000)) return types;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
      const QModelIndex name = view->model()->index(row, 0, view->rootIndex());
      types[name.data().toString()] = name.siblingAtColumn(2).data().toString();
    }
    return types;
  };
  AnswerFileDialog([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.nameFilters(), (QStringList{"レシピファイル(*.recipe) (*.recipe)", "すべてのファイル(*.*) (*)"}));
    EXPECT_EQ(dialog.defaultSuffix(), "recipe");
    EXPECT_EQ(typesShown(dialog, 3), (QMap<QString, QString>{{"config", "フォルダー"},
                                                             {"a17.recipe", "レシピ「part-A17」"},
                                                             {"broken.recipe", "レシピ（開けません）"}}));
    dialog.selectNameFilter(dialog.nameFilters()[1]);
    const QMap<QString, QString> all = typesShown(dialog, 5);
    EXPECT_EQ(all.value("older.ini"), "レシピ「部品 #2」");
    EXPECT_FALSE(all.value("camera.ini").startsWith("レシピ")) << all.value("camera.ini").toStdString();
    TypeName(dialog, "older.ini");
  });
  const std::optional<RecipeToApply> older = recipes.OpenChosen(nullptr);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->name, "部品 #2");
}

// A failed save leaves the file as it was and the recipe in use as it was.
TEST_F(RecipeControlTest, AFailedSaveSaysWhyAndKeepsTheFile) {
  const std::string readOnly = Write("locked.ini", "old");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RecipeControl recipes(config);
  SeenMessageBox seen;
  AnswerFileDialog([&](QFileDialog& dialog) {
    AnswerReplace();
    TypeName(dialog, readOnly);
    AnswerMessageBox(seen);  // the failure, once the dialog has gone
  });
  EXPECT_FALSE(recipes.SaveChosen(nullptr, kState));
  EXPECT_EQ(seen.text, "レシピを保存できませんでした。\n" + readOnly +
                           "\n書き込みが許されていません（読み取り専用）（エラー番号 23）");
  EXPECT_EQ(ReadText(readOnly), "old");
  EXPECT_EQ(recipes.Name(), "");
}

// The items come as a group of their own before the separator above About, after the others.
TEST(RecipeMenu, ItemsStandBeforeTheSeparatorAboveAbout) {
  CMenu menu;
  menu.AppendMenu(MF_STRING, 0xF120, "元のサイズに戻す(&R)");
  menu.AppendMenu(MF_SEPARATOR);
  menu.AppendMenu(MF_STRING, IDM_TREND, "推移グラフ(&T)...");
  menu.AppendMenu(MF_SEPARATOR);
  menu.AppendMenu(MF_STRING, IDM_ABOUTBOX, "Tarnwell のﾊﾞｰｼﾞｮﾝ情報(&A)...");
  RecipeControl::InsertMenuItems(menu);
  const auto& items = menu.items();
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[2].id, static_cast<UINT_PTR>(IDM_TREND));
  EXPECT_TRUE(items[3].flags & MF_SEPARATOR);
  EXPECT_EQ(items[4].id, static_cast<UINT_PTR>(IDM_RECIPE_OPEN));
  EXPECT_EQ(items[4].text, "レシピを開く(&O)...");
  EXPECT_EQ(items[5].id, static_cast<UINT_PTR>(IDM_RECIPE_SAVE));
  EXPECT_EQ(items[5].text, "レシピを保存(&V)...");
  EXPECT_TRUE(items[6].flags & MF_SEPARATOR);
  EXPECT_EQ(items[7].id, static_cast<UINT_PTR>(IDM_ABOUTBOX));
}

}  // namespace
