// tree-click-bench FILE...: loads each IFC file headless (no device, every type) into the
// application core, fills the spatial-structure panel offscreen and clicks its building row, every
// storey row and 20 product rows (opening type groups as needed), one line per file:
//   file=… ok=0|1 products=… click_ms_max=… click_ms_median=…
// A click is timed from the mouse press until the panel shows the core's new selection: the
// press and release, the frame step that applies the selection and the panel's refresh.
// ok=1 when the load succeeded and every click on a row with products below it sent exactly one
// selection command (and every other click none).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <QApplication>
#include <QTest>

#include "core/app/application_core.h"
#include "ui/spatial/spatial_structure_tree_widget.h"
#include "ui/spatial/spatial_structure_visibility_tree.h"

namespace {

// Forwards to the core and counts the selection commands.
class CountingIngress final : public core::ICommandIngress {
public:
  explicit CountingIngress(core::ICommandIngress& target) : target(target) {}
  void submit(core::UiCommand command) override {
    if (std::holds_alternative<core::SelectProductsCommand>(command)) ++selects;
    target.submit(std::move(command));
  }
  void wake() override { target.wake(); }
  int selects = 0;

private:
  core::ICommandIngress& target;
};

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void benchFile(const std::string& file) {
  const render::GpuUploadContext ctx{};
  core::ApplicationCore app(nullptr, nullptr);
  if (!app.onGpuReady(ctx)) {
    std::printf("file=%s ok=0 products=0 error=grid\n", file.c_str());
    return;
  }
  app.submit(core::OpenIfcCommand{file, 2});
  (void)app.prepareFrame(ctx);
  while (app.needsAnotherFrame()) {
    (void)app.prepareFrame(ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const core::CommittedFacts facts = app.committedFacts();
  const std::size_t products = facts.model->productsById.size();
  if (!app.loadProgress().error.empty() || products == 0) {
    std::printf("file=%s ok=0 products=%zu\n", file.c_str(), products);
    std::fflush(stdout);
    return;
  }

  CountingIngress ingress(app);
  ui::SpatialStructureVisibilityTree panel(&app, &app, &ingress);
  panel.resize(520, 900);
  panel.refresh();
  panel.show();
  (void)QTest::qWaitForWindowExposed(&panel);
  ui::SpatialStructureTreeWidget* tree = panel.treeWidget();

  std::vector<double> times;
  bool ok = true;
  // A row with products below it sends one selection command; a row without sends none.
  const auto click = [&](QTreeWidgetItem* item, bool expectSelect) {
    tree->scrollToItem(item);
    const QPoint at = tree->visualRect(tree->indexFromItem(item, 3)).center();
    const int before = ingress.selects;
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    (void)app.prepareFrame(ctx);
    panel.refresh();
    settle();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ok = ok && ingress.selects == before + (expectSelect ? 1 : 0);
  };
  const auto findByKey = [&](const std::string& key) -> QTreeWidgetItem* {
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < tree->topLevelItemCount() && found == nullptr; ++i) {
      ui::SpatialStructureTreeWidget::forEachItem(tree->topLevelItem(i), [&](QTreeWidgetItem* it) {
        const ui::SpatialPanelNodeView* view = panel.viewOfItem(it);
        if (found == nullptr && view != nullptr && view->key == key) found = it;
      });
    }
    return found;
  };

  std::unordered_set<std::string> storeysWithProducts;
  for (const auto& [id, product] : facts.model->productsById) storeysWithProducts.insert(product.storeyKey);
  click(tree->topLevelItem(0), true);
  std::vector<std::pair<std::string, bool>> storeys;
  std::vector<std::string> groups;
  for (const ui::SpatialPanelNodeView& view : panel.shownRows().views) {
    if (view.kind == ui::SpatialNodeKind::Storey) storeys.emplace_back(view.key, storeysWithProducts.contains(view.key));
    if (view.kind == ui::SpatialNodeKind::TypeGroup && view.expandable) groups.push_back(view.key);
  }
  // By position: storeys of a model may share a key.
  for (std::size_t i = 0; i < storeys.size(); ++i) {
    QTreeWidgetItem* building = tree->topLevelItem(0);
    if (building != nullptr && static_cast<int>(i) < building->childCount())
      click(building->child(static_cast<int>(i)), storeys[i].second);
  }
  // Clear the selection, so that only the groups opened here hold product rows, then open
  // groups one by one until 20 product rows exist and click them.
  app.submit(core::SelectProductsCommand{{}, false});
  (void)app.prepareFrame(ctx);
  panel.refresh();
  settle();
  std::vector<std::string> productKeys;
  for (const std::string& key : groups) {
    if (productKeys.size() >= 20) break;
    QTreeWidgetItem* group = findByKey(key);
    if (group == nullptr) continue;
    tree->expandItem(group->parent());
    tree->expandItem(group);
    settle();
    productKeys.clear();
    for (const ui::SpatialPanelNodeView& view : panel.shownRows().views)
      if (view.kind == ui::SpatialNodeKind::Product) productKeys.push_back(view.key);
  }
  productKeys.resize(std::min<std::size_t>(productKeys.size(), 20));
  for (const std::string& key : productKeys) {
    if (QTreeWidgetItem* item = findByKey(key)) click(item, true);
  }
  ok = ok && times.size() == 1 + storeys.size() + productKeys.size();

  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
  const double maximum = sorted.empty() ? 0.0 : sorted.back();
  std::printf("file=%s ok=%d products=%zu click_ms_max=%.2f click_ms_median=%.2f\n", file.c_str(), ok ? 1 : 0, products,
              maximum, median);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tree-click-bench FILE...\n");
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  for (int i = 1; i < argc; ++i) benchFile(argv[i]);
  return 0;
}
