// The viewer driven as a person would, on lavapipe under Xvfb: menus, file dialogs and mouse
// clicks through QTest and the dialogs' own widgets, results read from the window's labels and
// panels, the written files checked by the independent checkers. A failing step saves the
// window's screenshot beside the test as <scenario>.png. With STELVANE2_DOC_SCREENSHOTS=<dir> the
// loaded model is also saved there in both themes.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QVulkanInstance>
#include <QVulkanWindow>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../ui/window/window_test_support.h"
#include "ui/theme/ui_theme.h"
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

// Saves the window's screenshot when a step fails.
class Scenario {
public:
  Scenario(ui::ViewerMainWindow& window, QString name) : window(window), name(std::move(name)) {}
  ~Scenario() {
    if (testing::Test::HasFailure()) screenshot(window).save(QDir::current().filePath(name + ".png"));
  }

private:
  ui::ViewerMainWindow& window;
  QString name;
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

private:
  void answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == last) return;
    last = modal;
    seen << QString::fromUtf8(modal->metaObject()->className()) + ":" + modal->windowTitle();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      const QString path = paths.isEmpty() ? QString() : paths.takeFirst();
      if (path.isEmpty()) {
        dialog->reject();
      } else {
        dialog->selectFile(path);
        // Queued, so that a question the dialog asks while accepting (replace an existing file?)
        // opens after this timer's slot has returned and can be answered by it.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
      }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxTexts << box->text();
      if (QAbstractButton* yes = box->button(QMessageBox::Yes))
        yes->click(); // the file dialog's question whether to replace an existing file
      else
        box->accept();
    }
  }

  QStringList paths;
  QTimer timer;
  QPointer<QWidget> last;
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
  {
    ModalAnswers answers({converted});
    findMenuAction(window.menuBar(), {"&File", "&Export", "&Visible Products to IFC..."})->trigger();
    ASSERT_TRUE(waitUntil([&] { return !answers.boxTexts.filter("loaded model's source file").isEmpty(); }, 20))
        << answers.boxTexts.join("; ").toStdString();
    EXPECT_TRUE(answers.boxTexts.last().startsWith("The output file is the loaded model's source file"));
    EXPECT_FALSE(statusText(window).startsWith("Exporting"));
  }
}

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

} // namespace
