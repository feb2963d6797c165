#pragma once
// The non-modal "Property Filter" dialog: the user picks a property group and a property from the
// committed model's filter catalogue, an operator and a value, and applies the rule; Reset clears
// it. It sends only SetPropertyFilterCommand and ClearPropertyFilterCommand; the core evaluates
// the rule. The form is filled when a new model is committed and otherwise kept as the user left
// it. GUI thread only; programmatic changes of its own controls never reach its slots.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "core/app/core_interfaces.h"
#include "records/filter_catalog.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace ui {

// The labels of PropertyFilterOperator in index order and of PropertyFilterValueKind (any value
// outside the table reads "String"); plain texts, not translated.
[[nodiscard]] const std::vector<QString>& propertyFilterOperatorLabels();
[[nodiscard]] QString propertyFilterValueKindLabel(int valueKind);

// The fingerprint of a model's catalogue (group and property counts and names, sample counts)
// and product count; 0 for no catalogue and no product. Equal fingerprints are taken to mean the
// same catalogue shape.
[[nodiscard]] std::uint64_t filterCatalogFingerprint(const std::vector<records::FilterCatalogGroup>& catalog,
                                                     std::size_t productCount);

class FilterPropertyFilterDialog : public QDialog {
  Q_OBJECT

public:
  // Neither interface is owned; both must outlive the dialog's use. Created hidden.
  FilterPropertyFilterDialog(core::ICommittedFactsSource& facts, core::ICommandIngress& commands, QWidget* parent);

  // Re-reads the committed facts: without a model every control is disabled; a newly committed
  // model (another snapshot, or another catalogue shape) refills the form with the first group,
  // its first property and the active rule when the catalogue holds it.
  void refresh();
  // Called once from the event loop after each Apply or Reset that sent a command.
  void setChangeCallback(std::function<void()> callback);

private slots:
  void onGroupChanged(int index);
  void onPropertyChanged(int index);
  void onOperatorChanged(int index);
  void onValueChanged(const QString& text);
  void onApply();
  void onReset();

private:
  void resetForm();
  [[nodiscard]] const records::FilterCatalogGroup* findGroup(const ifc::LoadModelSnapshot& model,
                                                          const std::string& key) const;
  [[nodiscard]] static QString groupDisplayName(const std::string& key);
  void populateGroups(const ifc::LoadModelSnapshot& model);
  void populateValues(const ifc::LoadModelSnapshot& model);
  void showActiveFilter(const core::CommittedFacts& committed);
  void loadGroup(const ifc::LoadModelSnapshot& model, const std::string& key);
  void loadProperty(const ifc::LoadModelSnapshot& model, const records::FilterCatalogProperty& property);
  void fillPropertyNames(const records::FilterCatalogGroup& group);
  void postChangeCallback();
  [[nodiscard]] static int parseOperator(const QString& text);
  [[nodiscard]] static QString operatorLabel(int op);
  [[nodiscard]] static QString valueKindLabel(int valueKind);
  void showValueKind(int valueKind);
  void clearChosenProperty();
  void updateApplyEnabled();
  void updateResetEnabled();
  // The storey pseudo-attribute of the own attributes offers storey names standing for keys; a
  // property set's own "Storey" property does not.
  [[nodiscard]] bool choosesStorey(const ifc::LoadModelSnapshot& model) const;
  [[nodiscard]] static bool compareItemText(const QString& a, const QString& b);

  core::ICommittedFactsSource* facts;
  core::ICommandIngress* commands;
  QComboBox* groupCombo;
  QComboBox* nameCombo;
  QComboBox* operatorCombo;
  QComboBox* valueCombo;
  QLabel* typeLabel;
  QPushButton* applyButton;
  QPushButton* resetButton;
  std::optional<records::FilterCatalogProperty> chosenProperty;
  std::string chosenGroupKey;
  std::string chosenPropertyName;
  bool groupLoaded = false;
  std::uint64_t catalogFingerprint = 0;
  // The snapshot the form was filled from; a new model with the same catalogue shape must refill
  // the value lists too. Held weakly, compared by owner, so a freed snapshot never matches.
  std::weak_ptr<const ifc::LoadModelSnapshot> catalogModel;
  bool updating = false;
  std::function<void()> changeCallback;
};

} // namespace ui
