// Task planning, conversion threads and delivery.
//
// initialize() selects each listed product's representations, groups the products that receive
// identical geometry into one task (same geometry id and context, no openings), gives every
// product cut by openings a task of its own, and sorts the tasks by geometry id. Workers take
// tasks in that order from a shared counter and park each result in the task's slot; the
// calling thread delivers the slots strictly in task order, so the delivered sequence does not
// depend on the thread count. Workers stay at most a window of tasks ahead of delivery, which
// bounds the memory held by finished, undelivered results. A worker converts on a turn of the
// iterator's budget (thread_turns.h); a task that runs long shares its items (a cut: its host's
// items and its openings' bodies) with the turns that workers leave free, so that the largest
// product does not end the conversion alone on one thread.
#include "ifclib/geom/iterator/geometry_iterator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <Standard_Failure.hxx>

#include "base/fnv1a.h"
#include "base/joining_threads.h"
#include "base/parallel_for.h"
#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/iterator/internal/opening_cuts.h"
#include "ifclib/geom/iterator/internal/representation_selection.h"
#include "ifclib/geom/iterator/internal/thread_turns.h"
#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/failure_reason.h"
#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/solid.h"
#include "ifclib/model/warnings.h"

namespace ifclib::geom {

using detail::Interpreter;
using detail::ItemFailure;
using detail::SelectedRepresentation;
using detail::misplacedShapeReason;
using detail::selectRepresentations;
using kernel::Matrix4;

namespace {

// True for a rotation and translation (no scale, no mirror), which a placement can take over
// without changing the mesh's normals or its deflection.
[[nodiscard]] bool isRigid(const Matrix4& t) {
  constexpr double kTolerance = 1e-9;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      double dot = 0.0;
      for (int r = 0; r < 3; ++r)
        dot += t.m[static_cast<std::size_t>(a * 4 + r)] * t.m[static_cast<std::size_t>(b * 4 + r)];
      if (std::abs(dot - (a == b ? 1.0 : 0.0)) > kTolerance)
        return false;
    }
  return t.m[3] == 0.0 && t.m[7] == 0.0 && t.m[11] == 0.0 && t.m[15] == 1.0 && t.determinant3() > 0.0;
}

// The representation whose mesh a product shows, found by following single mapped items: those
// that map unchanged, and with `fold` also rigidly moved ones, whose transforms then make up
// `folded` (outer first). Its id is the geometry id's N.
struct GeometrySource {
  Entity rep;
  Matrix4 folded;
};

GeometrySource geometrySource(const Interpreter& in, const Entity& rep, bool fold) {
  GeometrySource out{rep, Matrix4::identity()};
  for (int depth = 0; depth < 16; ++depth) {
    const std::vector<Entity> items = entityListAttribute(out.rep, "Items");
    if (items.size() != 1 || !items.front().isA("IfcMappedItem"))
      break;
    try {
      const Entity source = entityAttribute(items.front(), "MappingSource");
      const Entity mapped = source ? entityAttribute(source, "MappedRepresentation") : Entity();
      if (!mapped || !mapped.isA("IfcShapeRepresentation"))
        break;
      const Matrix4 t = in.mappedItemTransform(items.front());
      if (!t.isIdentity(0.0)) {
        if (!fold || !isRigid(t))
          break;
        out.folded = out.folded * t;
      }
      out.rep = mapped;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      break;
    }
  }
  return out;
}

// The openings voiding `product` and the aggregates it is a part of.
std::vector<Entity> openingsOf(const Entity& product) {
  std::vector<Entity> out;
  std::set<std::int32_t> seen;
  Entity current = product;
  for (int depth = 0; current && depth < 8; ++depth) {
    for (const Entity& rel : current.findInverse("HasOpenings").value_or(std::vector<Entity>())) {
      const Entity opening = entityAttribute(rel, "RelatedOpeningElement");
      if (opening && seen.insert(opening.id()).second)
        out.push_back(opening);
    }
    Entity parent;
    for (const Entity& rel : current.findInverse("Decomposes").value_or(std::vector<Entity>())) {
      if (!rel.isA("IfcRelAggregates") && !rel.isA("IfcRelDecomposes"))
        continue;
      parent = entityAttribute(rel, "RelatingObject");
      if (parent)
        break;
    }
    current = parent;
  }
  std::sort(out.begin(), out.end(), [](const Entity& a, const Entity& b) { return a.id() < b.id(); });
  return out;
}

std::string openingSuffix(const std::vector<Entity>& openings) {
  std::string s = "-openings";
  if (openings.size() <= 8) {
    for (const Entity& o : openings) {
      s += '-';
      s += std::to_string(o.id());
    }
    return s;
  }
  std::string ids;
  for (const Entity& o : openings)
    ids += std::to_string(o.id()) + ",";
  const std::uint64_t h = base::fnv1a64Bytes(ids.data(), ids.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i)
    hex[static_cast<std::size_t>(15 - i)] = kHex[(h >> (4 * i)) & 0xF];
  return s + "-" + std::to_string(openings.size()) + "x" + hex;
}

struct Task {
  std::int32_t key = 0;  // geometry id's N
  std::string context;
  Entity rep;
  std::vector<std::int32_t> products;
  std::vector<Entity> openings;  // non-empty: one product, cut by these
  std::string geometryId;
};

struct TaskResult {
  std::shared_ptr<const kernel::Mesh> mesh;
  std::vector<ItemFailure> failures;
};

} // namespace

struct GeometryIterator::Impl {
  Settings settings;
  const File& file;
  ProductFilter filter;
  int threads = 1;

  std::unique_ptr<Interpreter> interpreter;
  std::vector<Task> tasks;
  std::unordered_map<std::int32_t, Matrix4> placements;  // product id -> world placement

  // Worker state.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::optional<TaskResult>> results;
  std::exception_ptr fatal;
  std::size_t nextTask = 0;
  std::size_t deliveryTask = 0;
  bool stopping = false;
  base::JoiningThreads workers;

  // Delivery state (calling thread).
  bool initialized = false;
  std::size_t currentTask = 0;
  std::size_t currentProduct = 0;
  bool atEnd = true;
  Element current;
  bool hadErrors = false;
  std::vector<ConversionFailure> failures;
  // The "[ifc] " lines: one per product that lost geometry ("cannot convert") and one per product
  // with a note (nothing lost, but not as the file states it), up to kLinesPerType products of one
  // class each; the rest of that class are counted and said in one line when the delivery ends.
  static constexpr std::size_t kLinesPerType = 10;
  // The items a line names before it counts the rest.
  static constexpr std::size_t kReasonsPerLine = 3;
  struct TypeLog {
    std::size_t lines = 0;
    std::size_t more = 0;
    std::string firstMore;  // what the first product beyond the lines would have said
  };
  // A class of lines: "cannot convert" for losses, "note on" for notes.
  struct LineKind {
    std::string lead;
    std::map<std::string, TypeLog> types;
    std::set<std::int32_t> products;
  };
  LineKind lossLines{"cannot convert", {}, {}};
  LineKind noteLines{"note on", {}, {}};
  bool summarised = false;

  // At most `threads` threads convert at once: the workers, each while it converts a task, and
  // the threads a large task shares its items with.
  detail::ThreadTurns turns;

  Impl(const Settings& s, const File& f, ProductFilter fl, int t)
      : settings(s), file(f), filter(std::move(fl)), threads(std::max(1, t)), turns(threads) {}

  ~Impl() {
    summarise();
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    cv.notify_all();
    (void)workers.joinAllNoThrow();
  }

  Matrix4 productPlacement(const Entity& product, PlacementMemo& memo) const {
    const Entity placement = entityAttribute(product, "ObjectPlacement");
    if (!placement)
      return Matrix4::identity();
    return interpreter->objectPlacement(placement, &memo);
  }

  // What the plan needs of one listed product, read without touching the iterator's state.
  struct ProductPlan {
    std::int32_t id = 0;
    std::vector<SelectedRepresentation> reps;  // empty: no product, or nothing to show
    Matrix4 placement;
    std::string placementError;                // set: the placement could not be read
    std::string shapeError;                    // set: no representation, for a misplaced reference
    std::string typeName;                      // with placementError or shapeError
    std::vector<Entity> openings;
    std::vector<GeometrySource> sources;       // parallel to reps
  };

  ProductPlan planProduct(std::int32_t id, PlacementMemo& memo) const {
    ProductPlan plan;
    plan.id = id;
    const Entity product = file.find(id);
    if (!product || !product.isA("IfcProduct"))
      return plan;
    plan.reps = selectRepresentations(product);
    if (plan.reps.empty()) {
      plan.shapeError = misplacedShapeReason(product);
      if (!plan.shapeError.empty())
        plan.typeName = std::string(product.typeName());
      return plan;
    }
    try {
      plan.placement = productPlacement(product, memo);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      plan.typeName = std::string(product.typeName());
      plan.placementError = std::string("placement: ") + e.what();
      return plan;
    }
    if (!product.isA("IfcOpeningElement"))
      plan.openings = openingsOf(product);
    // A moved mapped item can be folded into the placement only where the product has no other
    // element (all of a product's elements carry one placement) and is not cut.
    const bool fold = settings.permissiveShapeReuse() && plan.reps.size() == 1 && plan.openings.empty();
    for (const SelectedRepresentation& sel : plan.reps)
      plan.sources.push_back(geometrySource(*interpreter, sel.rep, fold));
    return plan;
  }

  // Every listed product's plan, in ascending id, read in contiguous runs on up to `threads`
  // threads (a large model lists tens of thousands). Each run has a placement memo of its own,
  // which gives the same matrices as one shared. What a product's reading throws is rethrown for
  // the first such product, as reading them in turn would.
  std::vector<ProductPlan> planProducts() const {
    const std::vector<std::int32_t> ids(filter.include.begin(), filter.include.end());
    std::vector<ProductPlan> plans(ids.size());
    constexpr std::size_t kMinRun = 512;
    const std::size_t runs = std::clamp<std::size_t>(ids.size() / kMinRun, 1, static_cast<std::size_t>(threads));
    std::vector<std::exception_ptr> errors(runs);
    const auto readRun = [&](std::size_t r) {
      const std::size_t first = ids.size() * r / runs, last = ids.size() * (r + 1) / runs;
      PlacementMemo memo;
      try {
        for (std::size_t i = first; i < last; ++i)
          plans[i] = planProduct(ids[i], memo);
      } catch (...) {
        errors[r] = std::current_exception();
      }
    };
    base::parallelFor(runs, runs, readRun);
    for (const std::exception_ptr& error : errors)
      if (error)
        std::rethrow_exception(error);
    return plans;
  }

  void plan() {
    kernel::MeshOptions mo;
    mo.linearDeflection = settings.linearDeflection();
    mo.angularDeflection = settings.angularDeflection();
    mo.weld = settings.weldVertices();
    interpreter = std::make_unique<Interpreter>(file, detail::readUnits(file), mo, settings.cacheShapes());

    struct Key {
      std::int32_t key;
      std::string context;
      bool operator<(const Key& o) const { return key != o.key ? key < o.key : context < o.context; }
    };
    std::map<Key, std::size_t> shared;
    const std::vector<ProductPlan> plans = planProducts();
    for (const ProductPlan& plan : plans) {
      const std::int32_t id = plan.id;
      // Said here, as item failures are: a product left out for its placement or for a broken
      // reference to its shape would otherwise vanish without a word, and a model of such
      // products fail with no reason given.
      const std::string& productError = plan.reps.empty() ? plan.shapeError : plan.placementError;
      if (!productError.empty()) {
        failures.push_back({id, 0, plan.typeName, productError});
        hadErrors = true;
        logProduct(lossLines, id, plan.typeName, {{id, plan.typeName, productError}});
      }
      if (plan.reps.empty() || !plan.placementError.empty())
        continue;
      Matrix4& placement = placements[id];
      placement = plan.placement;
      const std::vector<Entity>& openings = plan.openings;
      for (std::size_t r = 0; r < plan.reps.size(); ++r) {
        const SelectedRepresentation& sel = plan.reps[r];
        const GeometrySource& source = plan.sources[r];
        const std::int32_t key = source.rep.id();
        const bool folded = !source.folded.isIdentity(0.0);
        if (folded)
          placement = placement * source.folded;
        if (!openings.empty()) {
          Task t;
          t.key = key;
          t.context = sel.context;
          t.rep = sel.rep;
          t.products = {id};
          t.openings = openings;
          t.geometryId = std::to_string(key);
          t.geometryId += openingSuffix(openings);
          tasks.push_back(std::move(t));
          continue;
        }
        auto [it, inserted] = shared.emplace(Key{key, sel.context}, tasks.size());
        if (inserted) {
          Task t;
          t.key = key;
          t.context = sel.context;
          // A folded product shows the source in its own frame; an unfolded one shows it through
          // unchanged mapped items, which gives the same mesh.
          t.rep = folded ? source.rep : sel.rep;
          t.geometryId = std::to_string(key);
          tasks.push_back(std::move(t));
        }
        tasks[it->second].products.push_back(id);
      }
    }
    // Products arrive in ascending id, so each task's list is sorted already.
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) {
      if (a.key != b.key)
        return a.key < b.key;
      if (a.openings.empty() != b.openings.empty())
        return a.openings.empty();
      if (a.products.front() != b.products.front())
        return a.products.front() < b.products.front();
      return a.context < b.context;
    });
    results.resize(tasks.size());
  }

  std::atomic<std::int64_t> taskNs{0};

  // Converts one task on a turn of its own; never throws except std::bad_alloc.
  TaskResult convertOnTurn(const Task& task) {
    turns.take();
    struct Give {
      detail::ThreadTurns& turns;
      ~Give() { turns.give(); }
    } give{turns};
    return convert(task);
  }

  // Converts one task; never throws except std::bad_alloc.
  TaskResult convert(const Task& task) {
    detail::ThreadTurns* const share = threads > 1 ? &turns : nullptr;
    const auto start = std::chrono::steady_clock::now();
    struct AddTime {
      std::atomic<std::int64_t>& counter;
      std::chrono::steady_clock::time_point start;
      ~AddTime() {
        counter.fetch_add(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count(),
            std::memory_order_relaxed);
      }
    } addTime{taskNs, start};
    TaskResult r;
    try {
      if (task.openings.empty()) {
        detail::MeshResult m = interpreter->meshItems(entityListAttribute(task.rep, "Items"), share);
        r.failures = std::move(m.failures);
        if (!m.mesh.empty())
          r.mesh = std::make_shared<const kernel::Mesh>(std::move(m.mesh));
        return r;
      }
      detail::MeshResult cut = detail::cutOpenings(*interpreter, task.rep, task.openings,
                                                   placements.at(task.products.front()), task.products.front(), share);
      r.failures = std::move(cut.failures);
      if (!cut.mesh.empty())
        r.mesh = std::make_shared<const kernel::Mesh>(std::move(cut.mesh));
      // Openings that remove all of their host (a frame exactly the size of its opening) leave a
      // correct, empty result; it is said, so that the product does not vanish without a word.
      if (!r.mesh && std::none_of(r.failures.begin(), r.failures.end(), [](const ItemFailure& f) { return !f.note; }))
        r.failures.push_back({0, std::string(task.rep.typeName()),
                              "its " + std::to_string(task.openings.size()) + " opening(s) from #" +
                                  std::to_string(task.openings.front().id()) + " remove all of it; nothing is left to draw",
                              true});
    } catch (...) {
      r.failures.push_back({task.rep.id(), std::string(task.rep.typeName()), kernel::currentFailureReason()});
    }
    return r;
  }

  // Converts the mapped sources of every task here, before any worker starts, so that no task
  // waits for another to finish a source they share.
  void prepareMappedSources() {
    for (const Task& task : tasks)
      interpreter->prepareMappedSources(task.rep, !task.openings.empty());
  }

  std::size_t window() const { return static_cast<std::size_t>(threads) * 256 + 1024; }

  void workerLoop() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stopping || nextTask >= tasks.size() || nextTask < deliveryTask + window(); });
        if (stopping || nextTask >= tasks.size())
          return;
        i = nextTask++;
      }
      std::optional<TaskResult> r;
      try {
        r = convertOnTurn(tasks[i]);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!fatal)
          fatal = std::current_exception();
        stopping = true;
        cv.notify_all();
        return;
      }
      {
        std::lock_guard lock(mutex);
        results[i] = std::move(r);
      }
      cv.notify_all();
    }
  }

  // The iterator's threads are its whole budget: a task's cut may use the threads that no other
  // task keeps busy, so with at least as many tasks as threads every task runs on one thread.
  void start() {
    if (threads <= 1 || tasks.size() <= 1) {
      interpreter->setBooleanThreads(threads);
      return;
    }
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(threads), tasks.size());
    interpreter->setBooleanThreads(threads / static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i)
      if (!workers.start([this] { workerLoop(); }))
        break;
  }

  // The result of task i, converting on this thread when no worker runs.
  TaskResult take(std::size_t i) {
    if (workers.size() == 0)
      return convertOnTurn(tasks[i]);
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return results[i].has_value() || fatal; });
    if (fatal)
      std::rethrow_exception(fatal);
    TaskResult r = std::move(*results[i]);
    results[i].reset();
    deliveryTask = i + 1;
    lock.unlock();
    cv.notify_all();
    return r;
  }

  // Losses become failures and their products' lines; notes are said and nothing more.
  void report(const Task& task, const std::vector<ItemFailure>& fs) {
    if (fs.empty())
      return;
    std::vector<ItemFailure> losses, notes;
    for (const ItemFailure& f : fs)
      (f.note ? notes : losses).push_back(f);
    if (!losses.empty())
      hadErrors = true;
    for (const ItemFailure& f : losses)
      for (std::int32_t p : task.products)
        failures.push_back({p, f.item, f.entityType, f.reason});
    for (std::int32_t p : task.products) {
      const Entity product = file.find(p);
      const std::string typeName = product ? std::string(product.typeName()) : std::string("IfcProduct");
      if (!losses.empty())
        logProduct(lossLines, p, typeName, losses);
      if (!notes.empty())
        logProduct(noteLines, p, typeName, notes);
    }
  }

  // One item as a line names it: a face by its id, another item by its class and id, the product
  // itself not at all.
  static std::string itemReason(std::int32_t product, const ItemFailure& f) {
    if (f.item == product || f.item == 0)
      return f.reason;
    const std::string_view type = f.entityType;
    if (type.size() >= 4 && type.substr(type.size() - 4) == "Face")
      return "face #" + std::to_string(f.item) + " " + f.reason;
    return f.entityType + " (#" + std::to_string(f.item) + "): " + f.reason;
  }

  // One line of `kind` for a product the first time it has one: its class and id, and each item
  // with its reason, up to kReasonsPerLine of them and then how many more.
  void logProduct(LineKind& kind, std::int32_t id, const std::string& typeName, const std::vector<ItemFailure>& items) {
    if (!kind.products.insert(id).second)
      return;
    std::string what;
    for (std::size_t i = 0; i < items.size() && i < kReasonsPerLine; ++i)
      what += (i > 0 ? "; " : "") + itemReason(id, items[i]);
    if (items.size() > kReasonsPerLine)
      what += " (and " + std::to_string(items.size() - kReasonsPerLine) + " more failure(s))";
    TypeLog& log = kind.types[typeName];
    if (log.lines < kLinesPerType) {
      ++log.lines;
      warn("geometry: " + kind.lead + " " + typeName + " (#" + std::to_string(id) + "): " + what);
      return;
    }
    if (log.more++ == 0) {
      // Appended piece by piece: g++ 12 warns of an overlapping copy (falsely) in "#" + text.
      log.firstMore = "#";
      log.firstMore += std::to_string(id);
      log.firstMore += ": ";
      log.firstMore += what;
    }
  }

  // The products beyond each class's lines, one line per class and kind; once, at the end of the
  // delivery.
  void summarise() {
    if (summarised)
      return;
    summarised = true;
    for (const LineKind* kind : {&lossLines, &noteLines})
      for (const auto& [typeName, log] : kind->types)
        if (log.more > 0)
          warn("geometry: " + kind->lead + " " + std::to_string(log.more) + " more " + typeName +
               " product(s), the first " + log.firstMore);
  }

  std::shared_ptr<const kernel::Mesh> currentMesh;

  // Moves to the first deliverable product at or after (task, product).
  bool settle() {
    while (currentTask < tasks.size()) {
      if (!currentMesh) {
        TaskResult r = take(currentTask);
        report(tasks[currentTask], r.failures);
        if (!r.mesh) {
          ++currentTask;
          currentProduct = 0;
          continue;
        }
        currentMesh = std::move(r.mesh);
        currentProduct = 0;
      }
      if (currentProduct < tasks[currentTask].products.size()) {
        build();
        return true;
      }
      currentMesh.reset();
      ++currentTask;
      currentProduct = 0;
    }
    return false;
  }

  void build() {
    const Task& task = tasks[currentTask];
    const std::int32_t id = task.products[currentProduct];
    const Matrix4& placement = placements.at(id);
    current.productId = id;
    current.context = task.context;
    current.geometryId = task.geometryId;
    if (settings.useWorldCoords()) {
      kernel::Mesh m = *currentMesh;
      kernel::transformMesh(m, placement);
      current.placement = Matrix4::identity();
      current.vertices = std::move(m.vertices);
      current.normals = std::move(m.normals);
      current.faces.assign(m.faces.begin(), m.faces.end());
    } else {
      current.placement = placement;
      current.vertices = currentMesh->vertices;
      current.normals = currentMesh->normals;
      current.faces.assign(currentMesh->faces.begin(), currentMesh->faces.end());
    }
  }
};

GeometryIterator::GeometryIterator(const Settings& settings, const File& file, ProductFilter filter, int threads)
    : impl_(std::make_unique<Impl>(settings, file, std::move(filter), threads)) {}

GeometryIterator::~GeometryIterator() = default;

bool GeometryIterator::initialize() {
  Impl& d = *impl_;
  if (d.initialized)
    return !d.atEnd;
  d.initialized = true;
  if (!d.file.good())
    return false;
  d.plan();
  if (d.settings.noParallelMapping())
    d.prepareMappedSources();
  d.start();
  d.atEnd = !d.settle();
  if (d.atEnd)
    d.summarise();
  return !d.atEnd;
}

const Element* GeometryIterator::get() const { return impl_->atEnd ? nullptr : &impl_->current; }

const Element* GeometryIterator::next() {
  Impl& d = *impl_;
  if (d.atEnd)
    return nullptr;
  ++d.currentProduct;
  d.atEnd = !d.settle();
  if (d.atEnd)
    d.summarise();
  return get();
}

std::size_t GeometryIterator::taskCount() const { return impl_->tasks.size(); }

const std::vector<std::int32_t>& GeometryIterator::taskProducts(std::size_t task) const {
  if (task >= impl_->tasks.size())
    throw Error("geometry task index out of range");
  return impl_->tasks[task].products;
}

std::int32_t GeometryIterator::taskRepresentation(std::size_t task) const {
  if (task >= impl_->tasks.size())
    throw Error("geometry task index out of range");
  return impl_->tasks[task].key;
}

bool GeometryIterator::hadConversionErrors() const { return impl_->hadErrors; }

std::vector<ConversionFailure> GeometryIterator::failures() const { return impl_->failures; }

GeometryIterator::StageSeconds GeometryIterator::stageSeconds() const {
  StageSeconds s;
  if (!impl_->interpreter)
    return s;
  s.total = static_cast<double>(impl_->taskNs.load()) * 1e-9;
  s.booleans = static_cast<double>(impl_->interpreter->booleanNanoseconds()) * 1e-9;
  s.meshing = static_cast<double>(impl_->interpreter->meshingNanoseconds()) * 1e-9;
  s.interpretation = std::max(0.0, s.total - s.booleans - s.meshing);
  return s;
}

} // namespace ifclib::geom
