/*
 * Lets the user build one property filter rule from the loaded model's catalogue and sends it as a
 * command. A refresh compares the committed snapshot with the one the form was last filled from
 * and, when they differ, fills groups, then names, then values, and lays the active rule over
 * these defaults. User changes run the same loading steps through the slots, each working on
 * freshly read facts. The chosen group and property are kept in members beside the controls, and
 * the updating flag silences the slots while code changes the controls.
 */
#include "ui/filter/filter_property_filter_dialog.h"

#include <algorithm>
#include <numeric>
#include <QHash>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "base/fnv1a.h"
#include "records/property_filter.h"

namespace ui {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A snapshot with neither storeys nor types counts as no model. Callers dereference the model
// pointer before asking, so the state without a model must be an empty snapshot and not a null
// pointer.
bool isAdvertisedModel(const ifc::LoadModelSnapshot& model) {
  return !model.storeys.empty() || !model.ifcTypes.empty();
}

// Two pointers share an owner when neither orders before the other. Comparing raw addresses would
// not do, since a new snapshot may be allocated where a freed one stood; the weak pointer keeps
// the old control block in existence, so the owners still differ.
bool sameOwner(const std::weak_ptr<const ifc::LoadModelSnapshot>& a,
               const std::shared_ptr<const ifc::LoadModelSnapshot>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// The width comes from a fixed number of characters instead of the contents, so a long property
// name cannot stretch the dialog; the popup list shows its texts without an ellipsis.
void setUpCombo(QComboBox* combo, int minimumLength) {
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(minimumLength);
  combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  combo->view()->setTextElideMode(Qt::ElideNone);
}

} // namespace

const std::vector<QString>& propertyFilterOperatorLabels() {
  // A label's position is the operator number stored in the rule, so "Contains" is 6. Reordering
  // or inserting entries changes what existing numbers mean.
  static const std::vector<QString> labels = {
      QStringLiteral("Equals"),       QStringLiteral("Not Equals"),   QStringLiteral("Less Than"),
      QStringLiteral("Less Than or Equal"), QStringLiteral("Greater Than"), QStringLiteral("Greater Than or Equal"),
      QStringLiteral("Contains"),     QStringLiteral("Starts With"),  QStringLiteral("Ends With")};
  return labels;
}

QString propertyFilterValueKindLabel(int valueKind) {
  switch (valueKind) {
  case 0: return QStringLiteral("Boolean");
  case 1: return QStringLiteral("Integer");
  case 2: return QStringLiteral("Number");
  default: return QStringLiteral("String");
  }
}

std::uint64_t filterCatalogFingerprint(const std::vector<records::FilterCatalogGroup>& catalog,
                                       std::size_t productCount) {
  // The group count fills the upper half and the product count the lower: 2 groups and 5 products
  // start at 0x200000005.
  std::uint64_t f = (static_cast<std::uint64_t>(catalog.size()) << 32) ^ static_cast<std::uint64_t>(productCount);
  for (const records::FilterCatalogGroup& group : catalog) {
    // The shifts feed the running value back into each group's step, so group order affects the
    // result. Property terms are merely xored in, so their order within a group does not.
    f ^= static_cast<std::uint64_t>(group.properties.size()) ^
         (base::fnv1a64(group.key) + (f << 6) + (f >> 2) + 0x9e3779b97f4a7c15ull);
    for (const records::FilterCatalogProperty& property : group.properties)
      f ^= base::fnv1a64(property.name) ^ static_cast<std::uint64_t>(property.sampleValues.size());
  }
  return f;
}

FilterPropertyFilterDialog::FilterPropertyFilterDialog(core::ICommittedFactsSource& facts,
                                                       core::ICommandIngress& commands, QWidget* parent)
    : QDialog(parent), facts(&facts), commands(&commands) {
  setWindowTitle(tr("Property Filter"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
  setModal(false);
  setMinimumWidth(640);

  auto* form = new QFormLayout(this);
  form->setContentsMargins(12, 8, 12, 8);
  form->setSpacing(6);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);

  groupCombo = new QComboBox(this);
  groupCombo->setObjectName(QStringLiteral("groupCombo"));
  nameCombo = new QComboBox(this);
  nameCombo->setObjectName(QStringLiteral("nameCombo"));
  nameCombo->setEnabled(false);
  typeLabel = new QLabel(this);
  typeLabel->setObjectName(QStringLiteral("typeLabel"));
  typeLabel->setProperty("uiRole", QStringLiteral("muted"));
  operatorCombo = new QComboBox(this);
  operatorCombo->setObjectName(QStringLiteral("operatorCombo"));
  for (const QString& label : propertyFilterOperatorLabels()) operatorCombo->addItem(label);
  operatorCombo->setCurrentIndex(0);
  operatorCombo->setEnabled(false);
  valueCombo = new QComboBox(this);
  valueCombo->setObjectName(QStringLiteral("valueCombo"));
  valueCombo->setEditable(true);
  // An editable combo completes what is typed to the first sample it starts, and in that
  // sample's case: "2" for Less Than would be sent as "2.5". The value is sent as typed.
  valueCombo->setCompleter(nullptr);
  valueCombo->setEnabled(false);
  setUpCombo(groupCombo, 48);
  setUpCombo(nameCombo, 48);
  setUpCombo(operatorCombo, 32);
  setUpCombo(valueCombo, 48);

  applyButton = new QPushButton(tr("&Apply"), this);
  applyButton->setObjectName(QStringLiteral("applyButton"));
  applyButton->setEnabled(false);
  resetButton = new QPushButton(tr("&Reset"), this);
  resetButton->setObjectName(QStringLiteral("resetButton"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(applyButton);
  buttons->addWidget(resetButton);

  form->addRow(tr("Property &Group:"), groupCombo);
  form->addRow(tr("Property &Name:"), nameCombo);
  form->addRow(tr("Type:"), typeLabel);
  form->addRow(tr("&Operator:"), operatorCombo);
  form->addRow(tr("&Value:"), valueCombo);
  form->addRow(buttons);

  // Connected after the controls exist and are filled: adding the first operator above already
  // emits currentIndexChanged, and its slot uses applyButton, which has not been created at that
  // point.
  connect(groupCombo, &QComboBox::currentIndexChanged, this, &FilterPropertyFilterDialog::onGroupChanged);
  connect(nameCombo, &QComboBox::currentIndexChanged, this, &FilterPropertyFilterDialog::onPropertyChanged);
  connect(operatorCombo, &QComboBox::currentIndexChanged, this, &FilterPropertyFilterDialog::onOperatorChanged);
  connect(valueCombo, &QComboBox::currentTextChanged, this, &FilterPropertyFilterDialog::onValueChanged);
  connect(applyButton, &QPushButton::clicked, this, &FilterPropertyFilterDialog::onApply);
  connect(resetButton, &QPushButton::clicked, this, &FilterPropertyFilterDialog::onReset);
}

void FilterPropertyFilterDialog::setChangeCallback(std::function<void()> callback) {
  changeCallback = std::move(callback);
}

void FilterPropertyFilterDialog::refresh() {
  const core::CommittedFacts committed = facts->committedFacts();
  const ifc::LoadModelSnapshot& model = *committed.model;
  if (!isAdvertisedModel(model)) {
    resetForm();
    for (QWidget* control : std::initializer_list<QWidget*>{groupCombo, nameCombo, operatorCombo, valueCombo,
                                                            applyButton, resetButton})
      control->setEnabled(false);
    typeLabel->clear();
    // Forgetting the source of the last fill makes the next usable model refill the form, even if
    // it is the same snapshot as before.
    catalogFingerprint = 0;
    catalogModel.reset();
    return;
  }
  groupCombo->setEnabled(true);
  // Done before the early return below, because the committed filter can change while the model
  // stays the same.
  updateResetEnabled();

  const std::uint64_t fingerprint = filterCatalogFingerprint(model.filterCatalog, model.productsById.size());
  // Both must match to keep the user's unfinished input. A new snapshot refills the form even when
  // its catalogue has the same shape.
  if (fingerprint == catalogFingerprint && sameOwner(catalogModel, committed.model)) return;
  catalogFingerprint = fingerprint;
  catalogModel = committed.model;
  chosenGroupKey.clear();
  chosenPropertyName.clear();
  groupLoaded = false;
  chosenProperty.reset();
  // The flag stays set for the whole refill, since clearing and filling combos emits change
  // signals that would otherwise load groups halfway through. The helpers called here restore the
  // flag to its earlier value, so it remains set after they return.
  updating = true;
  populateGroups(model);
  // Item 0 is the first group by sorted caption, not the first in the catalogue, so its key is
  // taken from the item data.
  if (groupCombo->count() > 0) loadGroup(model, groupCombo->itemData(0, Qt::UserRole).toString().toStdString());
  showActiveFilter(committed);
  // The refilled form shows a property and a value; Apply must say whether they can be sent.
  updateApplyEnabled();
  updateResetEnabled();
  updating = false;
}

// The result points into the model's catalogue and is null for an unknown key. Callers hold their
// CommittedFacts copy while they use it, which keeps the snapshot alive.
const records::FilterCatalogGroup* FilterPropertyFilterDialog::findGroup(const ifc::LoadModelSnapshot& model,
                                                                      const std::string& key) const {
  for (const records::FilterCatalogGroup& group : model.filterCatalog) {
    if (group.key == key) return &group;
  }
  return nullptr;
}

// "pset:Walls" is shown as "Walls". A key that consists of the bare prefix is shown whole, because
// the length test asks for at least one character after it.
QString FilterPropertyFilterDialog::groupDisplayName(const std::string& key) {
  if (key.empty()) return QStringLiteral("Instance Attributes");
  for (const std::string prefix : {"pset:", "qty:"}) {
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0) return text(key.substr(prefix.size()));
  }
  return text(key);
}

bool FilterPropertyFilterDialog::compareItemText(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

// Captions are counted first, so that clashing ones can be told apart: "pset:Walls" and
// "qty:Walls" both shorten to "Walls" and appear as "Walls (pset:Walls)" and "Walls (qty:Walls)".
// The raw key goes into the item data, which is what later lookups use.
void FilterPropertyFilterDialog::populateGroups(const ifc::LoadModelSnapshot& model) {
  groupCombo->clear();
  QHash<QString, int> captionUses;
  for (const records::FilterCatalogGroup& group : model.filterCatalog) ++captionUses[groupDisplayName(group.key)];
  QStringList texts;
  QStringList keys;
  for (const records::FilterCatalogGroup& group : model.filterCatalog) {
    const QString caption = groupDisplayName(group.key);
    texts.push_back(captionUses[caption] > 1 ? caption + QStringLiteral(" (%1)").arg(text(group.key)) : caption);
    keys.push_back(text(group.key));
  }
  // Sorting indices instead of the captions keeps each caption paired with its key.
  std::vector<int> order(static_cast<std::size_t>(texts.size()));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return compareItemText(texts[a], texts[b]); });
  for (int index : order) groupCombo->addItem(texts[index], keys[index]);
}

// Names stay in catalogue order because onPropertyChanged uses the combo index directly as an
// index into the group's properties; sorting them here would select the wrong property. Callers
// must have set the updating flag, since filling the combo emits signals.
void FilterPropertyFilterDialog::fillPropertyNames(const records::FilterCatalogGroup& group) {
  nameCombo->setEnabled(true);
  nameCombo->clear();
  for (const records::FilterCatalogProperty& property : group.properties) nameCombo->addItem(text(property.name));
}

void FilterPropertyFilterDialog::loadGroup(const ifc::LoadModelSnapshot& model, const std::string& key) {
  chosenGroupKey = key;
  // The empty key is a real group, the instance attributes, so an empty chosenGroupKey cannot mean
  // that nothing is chosen. This flag tells the two apart.
  groupLoaded = true;
  chosenPropertyName.clear();
  const records::FilterCatalogGroup* group = findGroup(model, key);
  const bool wasUpdating = updating;
  updating = true;
  if (group != nullptr && !group->properties.empty()) {
    fillPropertyNames(*group);
    // The first property matches item 0, which the combo makes current when it is filled.
    loadProperty(model, group->properties.front());
  } else {
    nameCombo->clear();
    nameCombo->setEnabled(false);
    chosenProperty.reset();
    operatorCombo->setEnabled(false);
    valueCombo->clear();
    valueCombo->setEnabled(false);
    typeLabel->clear();
  }
  // Put back instead of cleared, because refresh calls this while its own guard is set.
  updating = wasUpdating;
}

void FilterPropertyFilterDialog::loadProperty(const ifc::LoadModelSnapshot& model,
                                              const records::FilterCatalogProperty& property) {
  // A copy, so the choice outlives the snapshot it came from. It must be set before
  // populateValues, which reads it, and chosenGroupKey must already be right for the storey test.
  chosenProperty = property;
  chosenPropertyName = property.name;
  const bool wasUpdating = updating;
  updating = true;
  populateValues(model);
  updating = wasUpdating;
  showValueKind(property.valueKind);
  operatorCombo->setEnabled(true);
  valueCombo->setEnabled(true);
}

// Without storeys in the model, the property falls back to its sample values as plain text.
bool FilterPropertyFilterDialog::choosesStorey(const ifc::LoadModelSnapshot& model) const {
  return chosenGroupKey.empty() && chosenProperty.has_value() && chosenProperty->name == "Storey" &&
         !model.storeys.empty();
}

// Storey items show the name and carry the key in their data, which onApply sends in place of the
// name. Other values are plain text, and the first one added becomes the current value.
void FilterPropertyFilterDialog::populateValues(const ifc::LoadModelSnapshot& model) {
  valueCombo->clear();
  if (choosesStorey(model)) {
    for (const records::StoreyEntry& storey : model.storeys) valueCombo->addItem(text(storey.name), text(storey.key));
    return;
  }
  if (!chosenProperty) return;
  for (const std::string& value : chosenProperty->sampleValues) valueCombo->addItem(text(value));
}

// Runs after the defaults are loaded. Each early return leaves those defaults showing: when no
// rule is active, or when the model's catalogue lacks the rule's group or property.
void FilterPropertyFilterDialog::showActiveFilter(const core::CommittedFacts& committed) {
  const records::PropertyFilterRule& rule = committed.visibility->propertyFilter;
  if (!records::isPropertyFilterActive(rule)) return;
  const ifc::LoadModelSnapshot& model = *committed.model;
  const records::FilterCatalogGroup* group = findGroup(model, rule.group);
  if (group == nullptr) return;
  const auto property = std::find_if(group->properties.begin(), group->properties.end(),
                                     [&](const records::FilterCatalogProperty& p) { return p.name == rule.property; });
  if (property == group->properties.end()) return;

  const bool wasUpdating = updating;
  updating = true;
  const int groupIndex = groupCombo->findData(text(rule.group), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // With the flag set this does not reach onGroupChanged, so the members, names and values are
  // filled by hand below.
  if (groupIndex >= 0) groupCombo->setCurrentIndex(groupIndex);
  chosenProperty = *property;
  // Must precede populateValues, which decides between storeys and samples by this key.
  chosenGroupKey = rule.group;
  chosenPropertyName = rule.property;
  groupLoaded = true;
  fillPropertyNames(*group);
  const int nameIndex = nameCombo->findText(text(rule.property), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (nameIndex >= 0) nameCombo->setCurrentIndex(nameIndex);
  populateValues(model);
  showValueKind(property->valueKind);
  operatorCombo->setEnabled(true);
  valueCombo->setEnabled(true);
  // An operator number outside the list leaves the current operator in place.
  if (rule.op >= 0 && rule.op < operatorCombo->count()) operatorCombo->setCurrentIndex(rule.op);
  // For a storey the rule's value is a key, so it is sought in the item data; any other value is
  // sought among the visible texts.
  const int valueIndex =
      choosesStorey(model)
          ? valueCombo->findData(text(rule.value), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive)
          : valueCombo->findText(text(rule.value), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (valueIndex >= 0) {
    valueCombo->setCurrentIndex(valueIndex);
  } else {
    // A value that is not in the list, such as one typed by hand, goes into the edit line so that
    // the form still shows the rule.
    valueCombo->setEditText(text(rule.value));
  }
  updateApplyEnabled();
  updateResetEnabled();
  updating = wasUpdating;
}

void FilterPropertyFilterDialog::onGroupChanged(int index) {
  // A negative index means that the combo has no selection, so there is no group to load.
  if (updating || index < 0) return;
  const core::CommittedFacts committed = facts->committedFacts();
  loadGroup(*committed.model, groupCombo->itemData(index, Qt::UserRole).toString().toStdString());
  updateApplyEnabled();
  updateResetEnabled();
}

void FilterPropertyFilterDialog::onPropertyChanged(int index) {
  if (updating || !groupLoaded || index < 0) return;
  const core::CommittedFacts committed = facts->committedFacts();
  const records::FilterCatalogGroup* group = findGroup(*committed.model, chosenGroupKey);
  // The catalogue is read anew and may be newer than the one the combo was filled from, so the
  // index is checked against it before use.
  if (group == nullptr || static_cast<std::size_t>(index) >= group->properties.size()) return;
  loadProperty(*committed.model, group->properties[static_cast<std::size_t>(index)]);
  updateApplyEnabled();
  updateResetEnabled();
}

void FilterPropertyFilterDialog::onOperatorChanged(int) {
  if (updating) return;
  updateApplyEnabled();
  updateResetEnabled();
}

void FilterPropertyFilterDialog::onValueChanged(const QString&) {
  if (updating) return;
  updateApplyEnabled();
  updateResetEnabled();
}

// The zero timer defers the call until control is back in the event loop, after the calling slot
// has closed the dialog or emptied the form. The callback is copied into the timer, so replacing
// it later does not affect a pending call, and destroying the dialog first cancels it.
void FilterPropertyFilterDialog::postChangeCallback() {
  if (!changeCallback) return;
  QTimer::singleShot(0, this, [callback = changeCallback] { callback(); });
}

void FilterPropertyFilterDialog::onApply() {
  if (updating || !chosenProperty) return;
  const core::CommittedFacts committed = facts->committedFacts();
  records::PropertyFilterRule rule;
  rule.group = chosenGroupKey;
  rule.property = chosenPropertyName;
  rule.valueKind = chosenProperty->valueKind;
  rule.op = parseOperator(operatorCombo->currentText());
  const QString current = valueCombo->currentText();
  rule.value = current.toStdString();
  if (choosesStorey(*committed.model)) {
    // Storeys may share a name: the one picked from the list counts, else the first of that name.
    int index = valueCombo->currentIndex();
    // Typing leaves the current index on the item picked earlier: after picking "Level 1" and
    // typing "Level 2", the index still names "Level 1". The text comparison detects this and
    // looks the typed name up instead.
    if (index < 0 || valueCombo->itemText(index) != current)
      index = valueCombo->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    const QVariant key = index >= 0 ? valueCombo->itemData(index, Qt::UserRole) : QVariant();
    // A name that matches no storey is sent as typed.
    if (key.isValid()) rule.value = key.toString().toStdString();
  }
  // An inactive rule is not sent, and the dialog stays open with the input unchanged.
  if (!records::isPropertyFilterActive(rule)) return;
  commands->submit(core::SetPropertyFilterCommand{rule});
  commands->wake();
  postChangeCallback();
  close();
}

void FilterPropertyFilterDialog::onReset() {
  if (updating) return;
  commands->submit(core::ClearPropertyFilterCommand{});
  commands->wake();
  postChangeCallback();
  // The remembered snapshot is kept, so a refresh with the same model leaves the form empty until
  // the user picks a group.
  resetForm();
}

// Maps a label back to its position: "Less Than" gives 2, and an unknown label gives 0, which is
// "Equals".
int FilterPropertyFilterDialog::parseOperator(const QString& label) {
  const std::vector<QString>& labels = propertyFilterOperatorLabels();
  const auto found = std::find(labels.begin(), labels.end(), label);
  return found == labels.end() ? 0 : static_cast<int>(found - labels.begin());
}

// A number outside the list, such as -1 or 9, reads as "Equals".
QString FilterPropertyFilterDialog::operatorLabel(int op) {
  const std::vector<QString>& labels = propertyFilterOperatorLabels();
  return op >= 0 && static_cast<std::size_t>(op) < labels.size() ? labels[static_cast<std::size_t>(op)]
                                                                 : labels.front();
}

QString FilterPropertyFilterDialog::valueKindLabel(int valueKind) { return propertyFilterValueKindLabel(valueKind); }

void FilterPropertyFilterDialog::showValueKind(int valueKind) { typeLabel->setText(valueKindLabel(valueKind)); }

// Leaves groupLoaded alone; resetForm clears that itself.
void FilterPropertyFilterDialog::clearChosenProperty() {
  chosenProperty.reset();
  chosenGroupKey.clear();
  chosenPropertyName.clear();
}

// Ends by clearing the updating flag outright instead of restoring it, so it must not be called
// while an outer refill holds the flag.
void FilterPropertyFilterDialog::resetForm() {
  updating = true;
  groupCombo->setCurrentIndex(-1);
  nameCombo->clear();
  nameCombo->setEnabled(false);
  operatorCombo->setCurrentIndex(0);
  operatorCombo->setEnabled(false);
  valueCombo->clear();
  valueCombo->setEnabled(false);
  typeLabel->clear();
  clearChosenProperty();
  groupLoaded = false;
  applyButton->setEnabled(false);
  updating = false;
  // Reset can stay enabled after this, as long as the committed facts still hold an active rule.
  updateResetEnabled();
}

void FilterPropertyFilterDialog::updateApplyEnabled() {
  // This checks for a chosen property and some text; onApply still tests the complete rule before
  // sending it.
  applyButton->setEnabled(chosenProperty.has_value() && !valueCombo->currentText().isEmpty());
}

void FilterPropertyFilterDialog::updateResetEnabled() {
  const core::CommittedFacts committed = facts->committedFacts();
  // Any trace of input counts, not just a committed rule, so Reset can also empty a form that was
  // never applied.
  const bool anything = records::isPropertyFilterActive(committed.visibility->propertyFilter) || groupLoaded ||
                        chosenProperty.has_value() || !valueCombo->currentText().isEmpty();
  resetButton->setEnabled(isAdvertisedModel(*committed.model) && anything);
}

} // namespace ui
