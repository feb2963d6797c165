// The viewer driven as a person would, on lavapipe under Xvfb: menus, file dialogs and mouse
// clicks through QTest and the dialogs' own widgets, results read from the window's labels and
// panels, the written files checked by the independent checkers. A failing step saves the
// window's screenshot beside the test as <scenario>.png. With STELVANE2_DOC_SCREENSHOTS=<dir> the
// loaded model is also saved there in both themes.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QVulkanInstance>
#include <QVulkanWindow>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../ui/window/window_test_support.h"
#include "base/environment.h"
#include "support/samples.h"
#include "app/viewer/startup_file.h"
#include "ui/filter/filter_property_filter_dialog.h"
#include "ui/presentation/loading_dialog.h"
#include "ui/spatial/building_storey_selector.h"
#include "ui/spatial/spatial_structure_tree_widget.h"
#include "ui/spatial/spatial_structure_visibility_tree.h"
#include "ui/theme/ui_theme.h"
#include "ui/window/open_file.h"
#include "ui/window/viewer_main_window.h"

namespace {

using windowtest::findMenuAction;
using windowtest::waitUntil;

QVulkanInstance* vulkanInstance(std::string& skipReason) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    skipReason = "no X display; scripts/test runs windowed tests under xvfb-run";
    return nullptr;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  windowtest::application();
  // Never destroyed: at process exit the driver's own teardown may already have run.
  static QVulkanInstance* instance = [] {
    auto* made = new QVulkanInstance;
    made->setApiVersion(QVersionNumber(1, 3, 0));
    return made->create() ? made : nullptr;
  }();
  if (!instance) skipReason = "no Vulkan driver (is mesa-vulkan-drivers installed?)";
  return instance;
}

QImage screenshot(QWidget& window) {
  return window.screen()->grabWindow(window.winId()).toImage();
}

// Pixels of the central viewport that differ from its corner colour (the background).
int modelPixels(ui::ViewerMainWindow& window) {
  QWidget* viewport = window.centralWidget();
  const QRect area(viewport->mapTo(&window, QPoint(0, 0)), viewport->size());
  const QImage image = screenshot(window).copy(area);
  if (image.isNull()) return 0;
  const QColor background = image.pixelColor(2, 2);
  int count = 0;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - background.red()) + std::abs(p.green() - background.green()) +
              std::abs(p.blue() - background.blue()) > 60)
        ++count;
    }
  return count;
}

bool isRed(const QColor& p) { return p.red() > 100 && p.red() > 2 * p.green() && p.red() > 2 * p.blue(); }

// Red paint on a surface, not the red axis line of a gizmo: red also four pixels away on all four
// sides, which no line a few pixels wide is.
bool isRedArea(const QImage& image, int x, int y) {
  constexpr int kReach = 4;
  if (x < kReach || y < kReach || x + kReach >= image.width() || y + kReach >= image.height()) return false;
  return isRed(image.pixelColor(x, y)) && isRed(image.pixelColor(x - kReach, y)) &&
         isRed(image.pixelColor(x + kReach, y)) && isRed(image.pixelColor(x, y - kReach)) &&
         isRed(image.pixelColor(x, y + kReach));
}

// The viewport's pixels, sampled every fourth row and column, split by colour: the red paint of
// the pipeline fixture's styled wall, and every other colour away from the corner (background).
struct ViewportColours {
  int red = 0;
  int other = 0;
};

ViewportColours viewportColours(ui::ViewerMainWindow& window) {
  QWidget* viewport = window.centralWidget();
  const QImage image = screenshot(window).copy(QRect(viewport->mapTo(&window, QPoint(0, 0)), viewport->size()));
  ViewportColours colours;
  if (image.isNull()) return colours;
  const QColor background = image.pixelColor(2, 2);
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) {
      const QColor p = image.pixelColor(x, y);
      if (isRedArea(image, x, y))
        ++colours.red;
      else if (std::abs(p.red() - background.red()) + std::abs(p.green() - background.green()) +
                   std::abs(p.blue() - background.blue()) > 60)
        ++colours.other;
    }
  return colours;
}

// Where the viewport shows the red wall: the centre of its red pixels, in viewport coordinates.
std::optional<QPoint> redCentre(ui::ViewerMainWindow& window) {
  QWidget* viewport = window.centralWidget();
  const QImage image = screenshot(window).copy(QRect(viewport->mapTo(&window, QPoint(0, 0)), viewport->size()));
  qint64 sx = 0, sy = 0, n = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) {
      if (isRedArea(image, x, y)) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  if (n == 0) return std::nullopt;
  return QPoint(static_cast<int>(sx / n), static_cast<int>(sy / n));
}

// Ends a scenario that has stopped moving, where the test runner's time limit would only say
// that it ran out: after kStuckSeconds without a new step it prints the step reached and, when
// gdb is installed, the stacks of every thread, then aborts. The steps' own waits are far
// shorter; a slow machine that takes long over the whole scenario is not stuck.
class StuckWatch {
public:
  static constexpr int kStuckSeconds = 150;

  explicit StuckWatch(std::string name) : name(std::move(name)) {
    watcher = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        const std::size_t seen = steps;
        if (ended.wait_for(lock, std::chrono::seconds(kStuckSeconds), [&] { return done || steps != seen; })) {
          if (done) return;
          continue;
        }
        break;
      }
      std::fprintf(stderr, "\nscenario %s: no end after %d s; last step: %s\n", this->name.c_str(), kStuckSeconds,
                   step.c_str());
      if (std::system("command -v gdb >/dev/null 2>&1") == 0) {
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const std::string command = "gdb -p " + std::to_string(getpid()) +
                                    " -batch -nx -ex 'thread apply all bt 40' 1>&2 2>/dev/null";
        std::fflush(stderr);
        (void)std::system(command.c_str());
      }
      std::fflush(stderr);
      std::abort();
    });
  }
  ~StuckWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    ended.notify_all();
    watcher.join();
  }
  void reached(std::string text) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      step = std::move(text);
      ++steps;
    }
    ended.notify_all();
  }

private:
  std::string name;
  std::string step = "start";
  std::size_t steps = 0;
  bool done = false;
  std::mutex mutex;
  std::condition_variable ended;
  std::thread watcher;
};

// Saves the window's screenshot when a step fails.
class Scenario {
public:
  Scenario(ui::ViewerMainWindow& window, QString name)
      : window(window), name(std::move(name)), watch(this->name.toStdString()) {}
  ~Scenario() {
    if (testing::Test::HasFailure()) screenshot(window).save(QDir::current().filePath(name + ".png"));
  }
  // Names the step under way, for the report of a scenario that stops moving.
  void step(std::string text) { watch.reached(std::move(text)); }

private:
  ui::ViewerMainWindow& window;
  QString name;
  StuckWatch watch;
};

// Answers the next modal dialogs in order: file dialogs get the path (or are cancelled for an
// empty one), message boxes are accepted and their texts collected.
class ModalAnswers {
public:
  explicit ModalAnswers(QStringList paths) : paths(std::move(paths)) {
    timer.setInterval(30);
    QObject::connect(&timer, &QTimer::timeout, [this] { answer(); });
    timer.start();
  }
  QStringList boxTexts;
  QStringList seen; // the class names of the modal widgets answered
  // Whether a file dialog past the listed paths is cancelled; otherwise it is left to others.
  bool cancelUnlisted = true;

private:
  void answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      answerFileDialog(dialog);
      return;
    }
    if (modal == last) return;
    last = modal;
    seen << QString::fromUtf8(modal->metaObject()->className()) + ":" + modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxTexts << box->text();
      if (QAbstractButton* yes = box->button(QMessageBox::Yes))
        yes->click(); // the file dialog's question whether to replace an existing file
      else
        box->accept();
    }
  }

  // A file dialog lists its folder in the background and may still move its selection while it
  // does: the file is named in its folder, and the dialog accepted only on a later tick that
  // finds it still chosen. A dialog that stays open after its accept (a box it showed was
  // answered) is chosen and accepted again.
  void answerFileDialog(QFileDialog* dialog) {
    if (dialog != fileDialog && paths.isEmpty() && !cancelUnlisted) return;
    if (dialog != fileDialog) {
      fileDialog = dialog;
      accepted.invalidate();
      seen << QStringLiteral("QFileDialog:") + dialog->windowTitle();
      path = paths.isEmpty() ? QString() : paths.takeFirst();
      if (path.isEmpty()) {
        dialog->reject();
        return;
      }
    }
    const QFileInfo wanted(path);
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.size() != 1 || QFileInfo(chosen.first()).absoluteFilePath() != wanted.absoluteFilePath()) {
      dialog->setDirectory(wanted.absolutePath());
      // selectFile leaves the name field alone while it has the keyboard focus (a save dialog
      // gives it the focus as it opens), so the name is typed into the field itself.
      if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(wanted.fileName());
      else
        dialog->selectFile(wanted.fileName());
      return;
    }
    // One accept at a time: a question it asks runs a loop of its own in which a second accept
    // would run nested.
    if (accepted.isValid() && accepted.elapsed() < 1000) return;
    accepted.start();
    // Queued, so that a question the dialog asks while accepting (replace an existing file?)
    // opens after this timer's slot has returned and can be answered by it.
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  }

  QStringList paths;
  QTimer timer;
  QPointer<QWidget> last;
  QPointer<QFileDialog> fileDialog;
  QString path;
  QElapsedTimer accepted;
};

QString statusText(ui::ViewerMainWindow& window) {
  return window.findChild<QLabel*>("stageLabel")->text() + " | " + window.findChild<QLabel*>("detailLabel")->text();
}

QString fixture(const char* relative) { return QStringLiteral(STELVANE2_SOURCE_DIR "/tests/fixtures/") + relative; }

int runChecker(const QStringList& arguments, QString* output) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral(STELVANE_TEST_PYTHON3), arguments);
  process.waitForFinished(120000);
  *output = QString::fromUtf8(process.readAll());
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QWindow* viewportWindow() {
  for (QWindow* w : QGuiApplication::allWindows())
    if (qobject_cast<QVulkanWindow*>(w)) return w;
  return nullptr;
}

void saveDocScreenshot(ui::ViewerMainWindow& window, const char* name) {
  const QString dir = qEnvironmentVariable("STELVANE2_DOC_SCREENSHOTS");
  if (dir.isEmpty()) return;
  screenshot(window).scaledToWidth(800, Qt::SmoothTransformation).save(QDir(dir).filePath(name));
}

// Import a CAD drawing with auto-open, see the model, pick a product, export what is visible.
TEST(ViewerScenario, ImportsADrawingOpensItPicksAProductAndExportsTheVisibleProducts) {
  std::string skip;
  QVulkanInstance* instance = vulkanInstance(skip);
  if (!instance) GTEST_SKIP() << skip;
  windowtest::TemporarySettingsScope scope;
  QTemporaryDir work;
  const QString converted = work.filePath("two-storeys.ifc");
  const QString exported = work.filePath("two-storeys_visible.ifc");

  ui::ViewerMainWindow window(instance, ui::UiTheme::Light);
  Scenario scenario(window, "import_pick_export");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  {
    scenario.step("import");
    ModalAnswers answers({fixture("cad/two-storeys.dxf"), converted});
    findMenuAction(window.menuBar(), {"&File", "&Import", "&CAD DXF to IFC..."})->trigger();
    ASSERT_TRUE(waitUntil([&] { return window.windowTitle().endsWith("two-storeys.ifc"); }, 60))
        << statusText(window).toStdString();
    ASSERT_TRUE(waitUntil([&] { return statusText(window) == "Ready | " && modelPixels(window) > 50; }, 60))
        << statusText(window).toStdString();
    EXPECT_TRUE(answers.boxTexts.isEmpty()) << answers.boxTexts.join("; ").toStdString();
  }
  EXPECT_EQ(QSettings().value("file/recentFiles").toStringList(), QStringList{converted});
  EXPECT_TRUE(findMenuAction(window.menuBar(), {"&File", "&Export", "&Visible Products to IFC..."})->isEnabled());
  EXPECT_TRUE(findMenuAction(window.menuBar(), {"&Tools", "&Filter..."})->isEnabled());
  // Let the panels and the status bar repaint what the last poll refreshed before the grab.
  QTest::qWait(500);
  saveDocScreenshot(window, "viewer-light.png");
  window.applyUiTheme(ui::UiTheme::Dark, false);
  ASSERT_TRUE(waitUntil([&] { return modelPixels(window) > 50; }, 20));
  QTest::qWait(300);
  saveDocScreenshot(window, "viewer-dark.png");
  window.applyUiTheme(ui::UiTheme::Light, false);

  // A click in the middle of the framed model selects a product; the properties panel shows it.
  scenario.step("pick");
  QWindow* viewport = viewportWindow();
  ASSERT_NE(viewport, nullptr);
  auto* properties = window.findChild<QDockWidget*>("propertiesDock");
  auto* tree = properties->findChild<QTreeWidget*>();
  ASSERT_NE(tree, nullptr);
  const QPoint centre(viewport->width() / 2, viewport->height() / 2);
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, centre);
  EXPECT_TRUE(waitUntil([&] { return tree->isVisible() && tree->topLevelItemCount() > 0; }, 20))
      << "no product shown in the properties panel after a click";

  // Toggling the grid off sends its command; the poll keeps the check mark as the core publishes.
  QAction* grid = findMenuAction(window.menuBar(), {"&View", "Show &Grid"});
  grid->trigger();
  EXPECT_FALSE(grid->isChecked());
  QTest::qWait(600);
  EXPECT_FALSE(grid->isChecked());

  {
    scenario.step("export");
    ModalAnswers answers({exported});
    findMenuAction(window.menuBar(), {"&File", "&Export", "&Visible Products to IFC..."})->trigger();
    ASSERT_TRUE(waitUntil([&] { return statusText(window).startsWith("Export complete"); }, 60))
        << statusText(window).toStdString() << " " << answers.boxTexts.join("; ").toStdString() << " seen "
        << answers.seen.join("; ").toStdString();
    EXPECT_TRUE(statusText(window).endsWith(QString::fromUtf8(" products \u2192 ") + exported))
        << statusText(window).toStdString();
  }
  QString output;
  EXPECT_EQ(runChecker({STELVANE_CHECK_SUBSET_SCRIPT, converted, exported}, &output), 0) << output.toStdString();

  // Exporting over the loaded model itself is refused before anything starts.
  scenario.step("refused export");
  {
    ModalAnswers answers({converted});
    findMenuAction(window.menuBar(), {"&File", "&Export", "&Visible Products to IFC..."})->trigger();
    ASSERT_TRUE(waitUntil([&] { return !answers.boxTexts.filter("loaded model's source file").isEmpty(); }, 20))
        << answers.boxTexts.join("; ").toStdString();
    EXPECT_TRUE(answers.boxTexts.last().startsWith("The output file is the loaded model's source file"));
    EXPECT_FALSE(statusText(window).startsWith("Exporting"));
  }
}

// Records the file name the next file dialog titled `title` proposes, then cancels it.
class ProposedName {
public:
  explicit ProposedName(QString title) : title(std::move(title)) {
    timer.setInterval(30);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !name.isEmpty() || dialog->windowTitle() != this->title) return;
      const QStringList files = dialog->selectedFiles();
      name = files.isEmpty() ? QStringLiteral("(none)") : files.first();
      dialog->reject();
    });
    timer.start();
  }
  QString name;

private:
  QString title;
  QTimer timer;
};

// Open a model with reinforcing bars from the recent-files menu and export them to DXF.
TEST(ViewerScenario, OpensABarModelFromTheRecentFilesAndExportsItsBarsToDxf) {
  std::string skip;
  QVulkanInstance* instance = vulkanInstance(skip);
  if (!instance) GTEST_SKIP() << skip;
  windowtest::TemporarySettingsScope scope;
  QTemporaryDir work;
  const QString model = work.filePath("rebar_cases.ifc");
  ASSERT_TRUE(QFile::copy(fixture("export/rebar_cases.ifc"), model));
  const QString drawing = work.filePath("rebar_cases_rebar.dxf");
  QSettings().setValue("file/recentFiles", QStringList{model});

  ui::ViewerMainWindow window(instance, ui::UiTheme::Dark);
  Scenario scenario(window, "recent_rebar_export");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QMenu* recent = findMenuAction(window.menuBar(), {"&File", "Recently &Opened..."})->menu();
  emit recent->aboutToShow();
  ASSERT_EQ(recent->actions().size(), 1);
  recent->actions().front()->trigger();
  ASSERT_TRUE(waitUntil([&] { return statusText(window) == "Ready | " &&
                                     findMenuAction(window.menuBar(), {"&File", "&Export", "Reinforcement to &DXF..."})
                                         ->isEnabled(); },
                        60))
      << statusText(window).toStdString();

  {
    // The name proposed beside the model, then the dialog cancelled: nothing starts.
    ProposedName proposed("Export Reinforcement to DXF");
    findMenuAction(window.menuBar(), {"&File", "&Export", "Reinforcement to &DXF..."})->trigger();
    ASSERT_TRUE(waitUntil([&] { return !proposed.name.isEmpty(); }, 10));
    EXPECT_EQ(proposed.name.toStdString(), drawing.toStdString());
    QTest::qWait(200);
    EXPECT_EQ(statusText(window), "Ready | ");
  }
  ModalAnswers answers({drawing});
  findMenuAction(window.menuBar(), {"&File", "&Export", "Reinforcement to &DXF..."})->trigger();
  ASSERT_TRUE(waitUntil([&] { return statusText(window).startsWith("Export complete"); }, 60))
      << statusText(window).toStdString() << " " << answers.boxTexts.join("; ").toStdString();
  EXPECT_TRUE(statusText(window).contains(QString::fromUtf8(" bars \u2192 ") + drawing)) << statusText(window).toStdString();
  QString output;
  const int code = runChecker({STELVANE_CHECK_REBAR_EXPORT_SCRIPT, model, drawing}, &output);
  if (output.contains("No module named 'ezdxf'")) GTEST_SKIP() << "the DXF check needs Python's ezdxf";
  EXPECT_EQ(code, 0) << output.toStdString();
}

// The pipeline fixture: Level 1 holds the red wall, a slab and a beam, Level 2 a plain wall, and
// a column stands in no storey. Opened with the grid off, so every coloured pixel is a product.
QString pipelineModel() { return fixture("ifc_pipeline/pipeline.ifc"); }

bool loadingDialogShown(ui::ViewerMainWindow& window) {
  auto* dialog = window.findChild<ui::LoadingDialog*>();
  return dialog && dialog->isVisible();
}

bool modelShown(ui::ViewerMainWindow& window) {
  const ViewportColours colours = viewportColours(window);
  return statusText(window) == "Ready | " && !loadingDialogShown(window) && colours.red > 20 && colours.other > 20;
}

// Opens the fixture and waits until the viewport shows it and has settled: the counts the steps
// compare against must not include the loading dialog, which the poll hides after the last frame
// of the load and whose pixels the grab may still see until the area is drawn again.
bool openPipelineModel(ui::ViewerMainWindow& window) {
  findMenuAction(window.menuBar(), {"&View", "Show &Grid"})->trigger();
  window.openFile(pipelineModel());
  if (!waitUntil([&] { return modelShown(window); }, 60)) return false;
  ViewportColours last = viewportColours(window);
  return waitUntil([&] {
    QTest::qWait(200);
    const ViewportColours now = viewportColours(window);
    const bool same = now.red == last.red && now.other == last.other;
    last = now;
    return same && modelShown(window);
  }, 20);
}

QTimer* pollTimer(ui::ViewerMainWindow& window) { return window.findChild<QTimer*>("presentationPollTimer"); }

ui::SpatialStructureTreeWidget* spatialTree(ui::ViewerMainWindow& window) {
  auto* panel = static_cast<ui::SpatialStructureVisibilityTree*>(window.findChild<QDockWidget*>("spatialStructureDock")->widget());
  return panel->treeWidget();
}

ui::BuildingStoreySelector* storeySelector(ui::ViewerMainWindow& window) {
  return static_cast<ui::BuildingStoreySelector*>(window.findChild<QDockWidget*>("buildingStoreyDock")->widget());
}

constexpr int kTreeCheckColumn = 1;
constexpr int kTreeNameColumn = 3;

// The row named `name`, looked up afresh: the panel recreates its items on every new row list.
QTreeWidgetItem* treeRow(ui::ViewerMainWindow& window, const QString& name) {
  const QList<QTreeWidgetItem*> found =
      spatialTree(window)->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, kTreeNameColumn);
  return found.isEmpty() ? nullptr : found.front();
}

std::optional<Qt::CheckState> treeCheckState(ui::ViewerMainWindow& window, const QString& name) {
  QTreeWidgetItem* row = treeRow(window, name);
  if (!row) return std::nullopt;
  return row->checkState(kTreeCheckColumn);
}

void clickTreeCheckBox(ui::ViewerMainWindow& window, const QString& name) {
  ui::SpatialStructureTreeWidget* tree = spatialTree(window);
  QTreeWidgetItem* row = treeRow(window, name);
  ASSERT_NE(row, nullptr) << name.toStdString();
  tree->scrollToItem(row);
  const QRect cell = tree->visualRect(tree->indexFromItem(row, kTreeCheckColumn));
  ASSERT_FALSE(cell.isEmpty()) << name.toStdString() << " is not on screen";
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

// Uncheck a storey in the spatial tree: its products leave the viewport, the others stay.
TEST(ViewerScenario, UncheckingAStoreyInTheTreeRemovesItsProductsFromTheViewport) {
  std::string skip;
  QVulkanInstance* instance = vulkanInstance(skip);
  if (!instance) GTEST_SKIP() << skip;
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(instance, ui::UiTheme::Light);
  Scenario scenario(window, "hide_storey");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(openPipelineModel(window)) << statusText(window).toStdString();
  const ViewportColours before = viewportColours(window);
  ASSERT_EQ(treeCheckState(window, "Level 1"), Qt::Checked);

  clickTreeCheckBox(window, "Level 1");
  ASSERT_TRUE(waitUntil([&] { return viewportColours(window).red == 0; }, 20)) << "the red wall of Level 1 still shows";
  QTest::qWait(300);
  const ViewportColours hidden = viewportColours(window);
  EXPECT_GT(hidden.other, 0) << "the wall of Level 2 and the column stay";
  EXPECT_LT(hidden.other, before.other) << "the slab and the beam of Level 1 are gone too";
  EXPECT_TRUE(waitUntil([&] { return treeCheckState(window, "Level 1") == Qt::Unchecked; }, 5));
  EXPECT_EQ(treeCheckState(window, "Level 2"), Qt::Checked);

  clickTreeCheckBox(window, "Level 1");
  EXPECT_TRUE(waitUntil([&] { return viewportColours(window).red > 20; }, 20)) << "checking it again shows the wall";
}

// Opens the filter dialog, fills its form with `fill`, presses one of its buttons and closes the
// dialog if it is still open (Apply closes it, Reset does not), so it covers no viewport pixels.
void useFilterDialog(ui::ViewerMainWindow& window, const std::function<void(QDialog&)>& fill, const QString& button) {
  findMenuAction(window.menuBar(), {"&Tools", "&Filter..."})->trigger();
  auto* dialog = window.findChild<ui::FilterPropertyFilterDialog*>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  fill(*dialog);
  for (QPushButton* candidate : dialog->findChildren<QPushButton*>())
    if (candidate->text() == button) {
      ASSERT_TRUE(candidate->isEnabled()) << button.toStdString();
      QTest::mouseClick(candidate, Qt::LeftButton);
      dialog->close();
      return;
    }
  FAIL() << "no button " << button.toStdString();
}

void choose(QDialog& dialog, const char* combo, const QString& text) {
  auto* box = dialog.findChild<QComboBox*>(QString::fromUtf8(combo));
  ASSERT_NE(box, nullptr) << combo;
  const int index = box->findText(text);
  if (index < 0 && box->isEditable()) {
    box->setEditText(text);
    return;
  }
  ASSERT_GE(index, 0) << combo << " offers no " << text.toStdString();
  box->setCurrentIndex(index);
}

// A property filter applied from the dialog leaves only the matching products; Reset brings the
// others back.
TEST(ViewerScenario, APropertyFilterFromTheDialogLeavesOnlyTheMatchingProducts) {
  std::string skip;
  QVulkanInstance* instance = vulkanInstance(skip);
  if (!instance) GTEST_SKIP() << skip;
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(instance, ui::UiTheme::Light);
  Scenario scenario(window, "property_filter");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(openPipelineModel(window)) << statusText(window).toStdString();
  const ViewportColours before = viewportColours(window);

  useFilterDialog(window, [](QDialog& dialog) {
    choose(dialog, "groupCombo", "Instance Attributes");
    choose(dialog, "nameCombo", "ProductType");
    choose(dialog, "operatorCombo", "Equals");
    choose(dialog, "valueCombo", "IfcWall");
  }, "&Apply");
  // Only the two walls stay: the red one keeps its pixels, the slab, beam and column lose theirs.
  ASSERT_TRUE(waitUntil([&] { return viewportColours(window).other < before.other * 2 / 3; }, 20))
      << before.other << " -> " << viewportColours(window).other;
  QTest::qWait(300);
  const ViewportColours filtered = viewportColours(window);
  EXPECT_GT(filtered.red, before.red / 2);
  EXPECT_GT(filtered.other, 0) << "the wall of Level 2 stays";
  EXPECT_TRUE(waitUntil([&] { return treeCheckState(window, "Building") == Qt::PartiallyChecked; }, 5))
      << "the tree shows that part of the building is hidden";

  useFilterDialog(window, [](QDialog&) {}, "&Reset");
  EXPECT_TRUE(waitUntil([&] { return viewportColours(window).other > before.other * 9 / 10; }, 20))
      << before.other << " -> " << viewportColours(window).other;
}

// Answers the next popup menu: records its entries, then activates the first enabled entry named
// in `wanted` with the keyboard, or closes the menu when there is none.
class PopupAnswer {
public:
  explicit PopupAnswer(QStringList wanted) : wanted(std::move(wanted)) {
    timer.setInterval(30);
    QObject::connect(&timer, &QTimer::timeout, [this] { answer(); });
    timer.start();
  }
  QStringList entries; // "text" or "text (disabled)"
  QString chosen;

private:
  void answer() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) return;
    timer.stop();
    QAction* pick = nullptr;
    for (QAction* action : menu->actions()) {
      entries << action->text() + (action->isEnabled() ? "" : " (disabled)");
      if (!pick && action->isEnabled() && wanted.contains(action->text())) pick = action;
    }
    if (!pick) {
      menu->close();
      return;
    }
    chosen = pick->text();
    menu->setActiveAction(pick);
    QTest::keyClick(menu, Qt::Key_Return);
  }

  QStringList wanted;
  QTimer timer;
};

// Right-click in the viewport: the context menu offers Isolate and Show All; Isolate on the
// product under the cursor leaves only that product, Show All brings the rest back.
TEST(ViewerScenario, TheViewportContextMenuIsolatesTheProductUnderTheCursorAndShowsAllAgain) {
  std::string skip;
  QVulkanInstance* instance = vulkanInstance(skip);
  if (!instance) GTEST_SKIP() << skip;
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(instance, ui::UiTheme::Light);
  Scenario scenario(window, "viewport_context_menu");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(openPipelineModel(window)) << statusText(window).toStdString();
  const ViewportColours before = viewportColours(window);
  QWindow* viewport = viewportWindow();
  ASSERT_NE(viewport, nullptr);
  const std::optional<QPoint> wall = redCentre(window);
  ASSERT_TRUE(wall.has_value());

  // The hover is resolved by the frames after the move; until then Isolate has no target. A
  // loaded machine may take many frames' time to get there, so the menu is asked again until a
  // hang guard's limit rather than a fixed number of times.
  QTest::mouseMove(viewport, *wall);
  QStringList entries;
  bool isolated = false;
  QElapsedTimer asking;
  asking.start();
  while (!isolated && asking.elapsed() < 60000) {
    QTest::qWait(150);
    PopupAnswer answer({"Isolate"});
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, *wall);
    QTest::qWait(100);
    entries = answer.entries;
    isolated = answer.chosen == "Isolate";
  }
  ASSERT_TRUE(isolated) << "menu entries: " << entries.join(", ").toStdString();
  EXPECT_EQ(entries, (QStringList{"Isolate", "Show All"}));
  ASSERT_TRUE(waitUntil([&] { return viewportColours(window).other < before.other / 2; }, 20))
      << before.other << " -> " << viewportColours(window).other;
  EXPECT_GT(viewportColours(window).other, 20) << "the isolated wall stays, drawn as selected";
  auto* properties = window.findChild<QDockWidget*>("propertiesDock")->findChild<QTreeWidget*>();
  const auto showsWallA = [&] {
    for (int column = 0; column < properties->columnCount(); ++column)
      if (!properties->findItems("Wall A", Qt::MatchExactly | Qt::MatchRecursive, column).isEmpty()) return true;
    return false;
  };
  EXPECT_TRUE(waitUntil(showsWallA, 5)) << "the isolated wall is the selection";

  PopupAnswer answer({"Show All"});
  QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(waitUntil([&] { return !answer.chosen.isEmpty(); }, 5)) << answer.entries.join(", ").toStdString();
  EXPECT_TRUE(waitUntil([&] { return viewportColours(window).other > before.other * 9 / 10; }, 20))
      << before.other << " -> " << viewportColours(window).other;
}


// The File menu's export and import actions with a model loaded from a folder of its own: the
// output names they propose, what stops an export before it asks for a name (a model without
// visible bars, a source file that has gone), and an import whose save is cancelled, which leaves
// no open pending for the next export to set off.
TEST(ViewerScenario, TheExportAndImportActionsProposeNamesAndExplainWhatStopsThem) {
  std::string skip;
  QVulkanInstance* instance = vulkanInstance(skip);
  if (!instance) GTEST_SKIP() << skip;
  windowtest::TemporarySettingsScope scope;
  QTemporaryDir work;
  const QString model = work.filePath("plan.view.ifc");
  ASSERT_TRUE(QFile::copy(pipelineModel(), model));
  ui::ViewerMainWindow window(instance, ui::UiTheme::Light);
  Scenario scenario(window, "export_import_actions");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.openFile(model);
  ASSERT_TRUE(waitUntil([&] { return modelShown(window); }, 60)) << statusText(window).toStdString();
  const QString title = window.windowTitle();

  scenario.step("proposed names");
  {
    // The last suffix of the model's name goes, the others stay.
    ProposedName proposed("Export Visible Products to IFC");
    findMenuAction(window.menuBar(), {"&File", "&Export", "&Visible Products to IFC..."})->trigger();
    ASSERT_TRUE(waitUntil([&] { return !proposed.name.isEmpty(); }, 10));
    EXPECT_EQ(proposed.name.toStdString(), work.filePath("plan.view_visible.ifc").toStdString());
  }
  {
    // The import asks for the drawing, then proposes the drawing's name beside it.
    QTemporaryDir drawings;
    const QString drawing = drawings.filePath("two.storeys.dxf");
    ASSERT_TRUE(QFile::copy(fixture("cad/two-storeys.dxf"), drawing));
    ModalAnswers input({drawing});
    input.cancelUnlisted = false;
    ProposedName proposed("Save IFC");
    findMenuAction(window.menuBar(), {"&File", "&Import", "&CAD DXF to IFC..."})->trigger();
    ASSERT_TRUE(waitUntil([&] { return !proposed.name.isEmpty(); }, 20));
    EXPECT_EQ(proposed.name.toStdString(), drawings.filePath("two.storeys.ifc").toStdString());
  }
  QTest::qWait(200);
  EXPECT_EQ(statusText(window), "Ready | ") << "a cancelled save starts nothing";

  scenario.step("no visible bars");
  {
    ModalAnswers answers({});
    findMenuAction(window.menuBar(), {"&File", "&Export", "Reinforcement to &DXF..."})->trigger();
    ASSERT_TRUE(waitUntil([&] { return !answers.boxTexts.isEmpty(); }, 10)) << answers.seen.join("; ").toStdString();
    EXPECT_EQ(answers.boxTexts.first().toStdString(), "No visible reinforcing bars to export.\nUse the visibility "
                                                      "controls to show reinforcing bars first.");
    EXPECT_TRUE(answers.seen.filter("QFileDialog").isEmpty()) << "no name is asked for";
  }

  scenario.step("an export after the cancelled import");
  {
    const QString exported = work.filePath("subset.ifc");
    ModalAnswers answers({exported});
    findMenuAction(window.menuBar(), {"&File", "&Export", "&Visible Products to IFC..."})->trigger();
    ASSERT_TRUE(waitUntil([&] { return statusText(window).startsWith("Export complete"); }, 60))
        << statusText(window).toStdString() << " " << answers.boxTexts.join("; ").toStdString();
    QTest::qWait(500);
    EXPECT_EQ(window.windowTitle(), title) << "the export's output was opened as if an import had finished";
    EXPECT_TRUE(QFileInfo::exists(exported));
  }

  scenario.step("source gone");
  {
    const QString moved = work.filePath("moved.ifc");
    ASSERT_TRUE(QFile::rename(model, moved));
    ModalAnswers answers({});
    findMenuAction(window.menuBar(), {"&File", "&Export", "&Visible Products to IFC..."})->trigger();
    ASSERT_TRUE(waitUntil([&] { return !answers.boxTexts.isEmpty(); }, 10)) << answers.seen.join("; ").toStdString();
    EXPECT_EQ(answers.boxTexts.first().toStdString(), ("Source IFC file not found:\n" + model).toStdString());
    EXPECT_TRUE(answers.seen.filter("QFileDialog").isEmpty());
    EXPECT_TRUE(answers.seen.first().startsWith("QMessageBox:Export"));
  }
}

// The keyboard leaves the viewport as it leaves any widget: Tab and Shift+Tab in the embedded
// viewport window move the focus on to the widget after or before it in the window's tab order,
// and Qt's own Tab back from there gives the viewport the keyboard again.
TEST(ViewerScenario, TabAndShiftTabLeaveTheViewportAndComeBackToIt) {
  std::string skip;
  QVulkanInstance* instance = vulkanInstance(skip);
  if (!instance) GTEST_SKIP() << skip;
  windowtest::TemporarySettingsScope scope;
  ui::ViewerMainWindow window(instance, ui::UiTheme::Light);
  Scenario scenario(window, "viewport_tab_order");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QWindow* viewport = viewportWindow();
  ASSERT_NE(viewport, nullptr);
  QWidget* container = window.centralWidget();
  ASSERT_NE(container, nullptr);

  const auto enterViewport = [&] {
    container->setFocus(Qt::MouseFocusReason);
    return waitUntil([&] { return QGuiApplication::focusWindow() == viewport; }, 5);
  };
  struct Case {
    const char* name;
    Qt::Key leave;
    Qt::KeyboardModifiers leaveModifiers;
    Qt::Key back;
  };
  const Case cases[] = {{"Tab", Qt::Key_Tab, Qt::NoModifier, Qt::Key_Backtab},
                        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, Qt::Key_Tab}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(enterViewport()) << "the viewport never took the keyboard";
    QTest::keyClick(viewport, c.leave, c.leaveModifiers);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget() != container; }, 5))
        << "the focus stayed in the viewport";
    QWidget* left = QApplication::focusWidget();
    EXPECT_EQ(left->window(), &window);
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }, 5))
        << "the viewport kept the keyboard";

    // Back, by the opposite key from the widget that took the focus.
    QTest::keyClick(left, c.back, c.back == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == container; }, 5))
        << "the focus went to " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == viewport; }, 5));
  }
}

// A good model, then a file that fails to load: the new load emptied the viewport, and the title,
// the status line, the panels and the model's actions then agree that no model is shown.
TEST(ViewerScenario, AFailedLoadAfterAGoodOneLeavesNoTraceOfThePreviousModel) {
  std::string skip;
  QVulkanInstance* instance = vulkanInstance(skip);
  if (!instance) GTEST_SKIP() << skip;
  windowtest::TemporarySettingsScope scope;
  QTemporaryDir work;
  const QString broken = work.filePath("broken.ifc");
  {
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
               "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
               "#1=IFCPERSON($,$,'',,$,$,$,$);\nENDSEC;\nEND-ISO-10303-21;\n");
  }
  ui::ViewerMainWindow window(instance, ui::UiTheme::Light);
  Scenario scenario(window, "failed_load");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(openPipelineModel(window)) << statusText(window).toStdString();
  ASSERT_TRUE(waitUntil([&] { return storeySelector(window)->storeyButtons().size() == 3 &&
                                     treeRow(window, "Level 1") != nullptr; }, 20));
  QAction* exportVisible = findMenuAction(window.menuBar(), {"&File", "&Export", "&Visible Products to IFC..."});
  QAction* exportDxf = findMenuAction(window.menuBar(), {"&File", "&Export", "Reinforcement to &DXF..."});
  QAction* filter = findMenuAction(window.menuBar(), {"&Tools", "&Filter..."});
  ASSERT_TRUE(exportVisible->isEnabled() && filter->isEnabled());

  scenario.step("open the broken file");
  window.openFile(broken);
  ASSERT_TRUE(waitUntil([&] { return statusText(window).startsWith("Load failed | "); }, 60))
      << statusText(window).toStdString();
  EXPECT_TRUE(waitUntil([&] { return storeySelector(window)->storeyButtons().isEmpty() &&
                                     spatialTree(window)->topLevelItemCount() == 0; }, 20))
      << "the panels still list the previous model";
  QTest::qWait(300);
  EXPECT_TRUE(window.windowTitle().endsWith("broken.ifc")) << window.windowTitle().toStdString();
  EXPECT_TRUE(statusText(window).contains("broken.ifc")) << statusText(window).toStdString();
  EXPECT_FALSE(exportVisible->isEnabled());
  EXPECT_FALSE(exportDxf->isEnabled());
  EXPECT_FALSE(filter->isEnabled());
  EXPECT_TRUE(storeySelector(window)->storeyButtons().isEmpty());
  EXPECT_EQ(treeRow(window, "Level 1"), nullptr);
  const ViewportColours colours = viewportColours(window);
  EXPECT_EQ(colours.red, 0) << "the previous model is still drawn";
  EXPECT_FALSE(loadingDialogShown(window));
}

// The start-up file is only queued; the poll that the window's own wake started shows its load,
// refreshes the panels and stops once nothing is pending. A storey button's change callback
// restarts it, and the other panels follow the core's next revision.
TEST(ViewerScenario, AStartUpFileIsShownByThePollAndAStoreyButtonRefreshesTheOtherPanels) {
  std::string skip;
  QVulkanInstance* instance = vulkanInstance(skip);
  if (!instance) GTEST_SKIP() << skip;
  windowtest::TemporarySettingsScope scope;
  qunsetenv("STELVANE2_IFC");
  ui::ViewerMainWindow window(instance, ui::UiTheme::Light);
  Scenario scenario(window, "startup_file_poll");
  QTimer* timer = pollTimer(window);
  ASSERT_NE(timer, nullptr);
  int ticks = 0;
  QObject::connect(timer, &QTimer::timeout, [&] { ++ticks; });

  const std::string path = pipelineModel().toStdString();
  const char* argv[] = {"stelvane2", path.c_str(), nullptr};
  ASSERT_EQ(app::openStartupFile(2, argv, *window.ingress()), path);
  window.setWindowTitle(QString::fromStdString(ui::windowTitleFor(path)));
  EXPECT_FALSE(timer->isActive()) << "queuing the file starts nothing by itself";
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  ASSERT_TRUE(waitUntil([&] { return modelShown(window) && storeySelector(window)->storeyButtons().size() == 3 &&
                                     treeRow(window, "Level 1") != nullptr; }, 60))
      << statusText(window).toStdString();
  ASSERT_TRUE(waitUntil([&] { return !timer->isActive(); }, 10)) << "the poll stops when nothing is pending";
  EXPECT_GT(ticks, 0);
  EXPECT_TRUE(QSettings().value("file/recentFiles").toStringList().isEmpty()) << "a start-up file is not recorded";
  const int idleTicks = ticks;
  QTest::qWait(600);
  EXPECT_EQ(ticks, idleTicks) << "an idle window does not poll";
  EXPECT_FALSE(timer->isActive());

  QPushButton* level2 = nullptr;
  for (QPushButton* button : storeySelector(window)->storeyButtons())
    if (button->text() == "Level 2") level2 = button;
  ASSERT_NE(level2, nullptr);
  QTest::mouseClick(level2, Qt::LeftButton);
  EXPECT_TRUE(timer->isActive()) << "the panel's change callback starts the poll at once";
  EXPECT_TRUE(waitUntil([&] { return treeCheckState(window, "Level 1") == Qt::Unchecked &&
                                     treeCheckState(window, "Level 2") == Qt::Checked; }, 20))
      << "the tree follows the core's new revision";
  EXPECT_TRUE(waitUntil([&] { return viewportColours(window).red == 0; }, 20));
  EXPECT_TRUE(level2->isChecked());
  EXPECT_TRUE(waitUntil([&] { return !timer->isActive(); }, 10)) << "the poll stops again";
}

// Whether a window named `name` is on the display, seen by a client of its own: a viewable child
// of the root (no window manager runs under the test's X server).
bool topLevelShown(xcb_connection_t* connection, const std::string& name) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  if (!tree) return false;
  bool shown = false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; ++i) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable) continue;
    xcb_get_property_reply_t* title = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
        nullptr);
    shown = title && std::string(static_cast<const char*>(xcb_get_property_value(title)),
                                 static_cast<std::size_t>(xcb_get_property_value_length(title))) == name;
    std::free(title);
  }
  std::free(tree);
  return shown;
}

// A model that loads for seconds: `count` members, each a thin swept disk of its own, which a
// fine tolerance tessellates into many triangles.
void writeSlowModel(const std::filesystem::path& path, int count) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
             "FILE_NAME('slow.ifc','2026-01-01T00:00:00',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
             "#1=IFCPROJECT('0proj00000000000000001',$,'P',$,$,$,$,(#11),#5);\n"
             "#2=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#3=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
             "#5=IFCUNITASSIGNMENT((#2,#3));\n#6=IFCCARTESIANPOINT((0.,0.,0.));\n#10=IFCAXIS2PLACEMENT3D(#6,$,$);\n"
             "#11=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#10,$);\n#12=IFCLOCALPLACEMENT($,#10);\n",
             file);
  for (int i = 0; i < count; ++i) {
    const int id = 100 + 10 * i;
    std::fprintf(file,
                 "#%d=IFCCARTESIANPOINT((0.,%d.,0.));\n#%d=IFCCARTESIANPOINT((2.,%d.,0.));\n#%d=IFCPOLYLINE((#%d,#%d));\n"
                 "#%d=IFCSWEPTDISKSOLID(#%d,0.1,$,$,$);\n#%d=IFCSHAPEREPRESENTATION(#11,'Body','AdvancedSweptSolid',(#%d));\n"
                 "#%d=IFCPRODUCTDEFINITIONSHAPE($,$,(#%d));\n"
                 "#%d=IFCMEMBER('0mem%018d',$,'member',$,$,#12,#%d,$,.NOTDEFINED.);\n",
                 id + 1, i, id + 2, i, id + 3, id + 1, id + 2, id + 4, id + 3, id + 5, id + 4, id + 6, id + 5, id, i,
                 id + 6);
  }
  std::fputs("ENDSEC;\nEND-ISO-10303-21;\n", file);
  std::fclose(file);
}

// The window destroyed while a load runs waits for the load (it cannot be cancelled), and no event
// is handled meanwhile: the loading dialog must leave the screen with the window rather than stay
// there unpainted until the load ends.
TEST(ViewerScenario, AWindowDestroyedDuringALoadTakesItsLoadingDialogAlong) {
  std::string skip;
  QVulkanInstance* instance = vulkanInstance(skip);
  if (!instance) GTEST_SKIP() << skip;
  testsupport::TempDir dir;
  const std::filesystem::path model = dir / "slow.ifc";
  // Large enough that the load outlasts the second the watcher waits, on a fast machine too.
  writeSlowModel(model, 12000);
  xcb_connection_t* connection = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> closer(connection, xcb_disconnect);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  windowtest::TemporarySettingsScope scope;
  const base::MapEnvironment environment{{"STELVANE2_IFC_WORKERS", "1"},
                                         {"STELVANE2_IFC_LINEAR_DEFLECTION", "0.0001"},
                                         {"STELVANE2_IFC_ANGULAR_DEFLECTION", "0.02"}};
  core::ProgramHooks hooks;
  hooks.load.environment = &environment;
  auto window = std::make_unique<ui::ViewerMainWindow>(instance, ui::UiTheme::Light, nullptr, hooks);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->openFile(QString::fromStdString(model.string()));
  ASSERT_TRUE(waitUntil([&] { return statusText(*window) == "Loading... | " && topLevelShown(connection, "Loading"); },
                        60))
      << statusText(*window).toStdString();

  // Watched from another thread while the destructor waits on this one.
  std::atomic<bool> destroyed{false};
  std::optional<bool> shownDuringTheWait;
  std::thread watcher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const bool shown = topLevelShown(connection, "Loading");
    if (!destroyed.load()) shownDuringTheWait = shown;
  });
  window.reset();
  destroyed.store(true);
  watcher.join();
  if (!shownDuringTheWait) GTEST_SKIP() << "the load ended within a second";
  EXPECT_FALSE(*shownDuringTheWait) << "the loading dialog stays on screen while the window waits for the load";
}

} // namespace
