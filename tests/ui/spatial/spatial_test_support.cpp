#include "spatial_test_support.h"

#include <algorithm>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include "core/app/application_core.h"
#include "core/visibility/scene_visibility.h"
#include "core/visibility/visibility_reducer.h"
#include "support/samples.h"

namespace spatialtest {

void ensureApplication() {
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so both need
  // static storage.
  static int argc = 1;
  static char name[] = "ui_spatial_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() != nullptr) return;
  // Qt reads the platform name while the application is constructed, so the variable has to be set
  // before that.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's own statics (the test input devices) are torn down at exit, after
  // any static application object would be, and must find their owner still there.
  static QApplication* const app = new QApplication(argc, argv);
  (void)app;
}

// Both snapshots start non-null because commit() dereferences them even when no model was
// published.
FakeCore::FakeCore() {
  facts.model = core::makeEmptyLoadModelSnapshot();
  facts.visibility = core::makeDefaultFilterVisibilitySnapshot();
}

void FakeCore::publishModel(std::shared_ptr<const ifc::LoadModelSnapshot> model) {
  facts.model = std::move(model);
  facts.visibility = core::makeDefaultFilterVisibilitySnapshot();
  ++facts.revision;
}

void FakeCore::publishVisibility(core::FilterVisibilitySnapshot visibility) {
  facts.visibility = std::make_shared<const core::FilterVisibilitySnapshot>(std::move(visibility));
  ++facts.revision;
}

void FakeCore::commit() {
  // Visibility is reduced first, so the selection below is filtered against the new state. An
  // unchanged result is not published and leaves the revision alone.
  core::FilterVisibilitySnapshot next = core::reduceFilterVisibility(*facts.visibility, *facts.model, submitted);
  if (!(next == *facts.visibility)) publishVisibility(std::move(next));
  for (const core::UiCommand& command : submitted) {
    const auto* select = std::get_if<core::SelectProductsCommand>(&command);
    if (select == nullptr) continue;
    std::vector<records::ProductRef>& products = selection.products;
    std::size_t primary = 0;
    if (!select->toggle) {
      products = select->products;
    } else {
      // Toggling flips each product separately: with 5 and 9 selected, toggling 9 and 7 removes 9,
      // adds 7 and leaves 5 and 7.
      for (const records::ProductRef& ref : select->products) {
        const auto found = std::find(products.begin(), products.end(), ref);
        if (found != products.end()) {
          products.erase(found);
          continue;
        }
        products.push_back(ref);
      }
    }
    std::sort(products.begin(), products.end(),
              [](const records::ProductRef& a, const records::ProductRef& b) { return a.expressId < b.expressId; });
    if (select->toggle && !select->products.empty()) {
      // The last product of the command becomes primary if it is still selected; in the example
      // that is 7, at index 1. If it was toggled out, index 0 stands.
      const auto at = std::find(products.begin(), products.end(), select->products.back());
      if (at != products.end()) primary = static_cast<std::size_t>(at - products.begin());
    }
    // The frame step selects no product that the visibility hides.
    const records::ProductRef primaryRef = products.empty() ? records::ProductRef{} : products[primary];
    // Erasing shifts the indices, so the primary is remembered by value above and looked up again
    // afterwards; if it was hidden, the first remaining product takes over. A product missing from
    // the model stays selected.
    std::erase_if(products, [this](const records::ProductRef& ref) {
      const auto found = facts.model->productsById.find(ref.expressId);
      return found != facts.model->productsById.end() &&
             !core::isProductVisible(found->second.storeyKey, found->second.ifcType, found->second.globalId,
                                     ref.expressId, *facts.visibility);
    });
    const auto kept = std::find(products.begin(), products.end(), primaryRef);
    primary = kept != products.end() ? static_cast<std::size_t>(kept - products.begin()) : 0;
    selection.hasPrimary = !products.empty();
    selection.primaryIndex = selection.hasPrimary ? primary : 0;
  }
  submitted.clear();
}

std::shared_ptr<const ifc::LoadModelSnapshot> loadSample(const std::string& fileName, std::string& error) {
  if (testsupport::samplesDir().empty()) {
    error = "shared sample folder not found (expected ../shared/samples beside the source tree, or STELVANE2_SAMPLES)";
    return nullptr;
  }
  const std::filesystem::path file = testsupport::samplesDir() / fileName;
  if (!std::filesystem::exists(file)) {
    error = "sample " + file.string() + " not found";
    return nullptr;
  }
  core::ApplicationCore app(nullptr, nullptr);
  const render::GpuUploadContext ctx{};
  if (!app.onGpuReady(ctx)) {
    error = "the headless core refused its grid meshes";
    return nullptr;
  }
  app.submit(core::OpenIfcCommand{file.string(), 2});
  (void)app.prepareFrame(ctx);
  // Each prepareFrame() call moves the load forward, and yielding gives other threads time to run
  // between frames. The error can be judged once no further frame is wanted.
  while (app.needsAnotherFrame()) {
    (void)app.prepareFrame(ctx);
    std::this_thread::yield();
  }
  if (!app.loadProgress().error.empty()) {
    error = "load failed: " + app.loadProgress().error;
    return nullptr;
  }
  return app.committedFacts().model;
}

QString saveScreenshot(QWidget& widget, const QString& name) {
  const QString path = QDir::current().absoluteFilePath(name + QStringLiteral(".png"));
  widget.grab().save(path);
  return path;
}

} // namespace spatialtest
