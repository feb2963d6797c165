#pragma once
// The look the side panels' trees share. GUI thread only.

class QTreeWidget;

namespace ui {

// Decorated roots indented by 18 pixels, rows of one height that neither animate nor expand on a
// double click, whole rows selected (the selection mode stays the caller's), no alternating row
// colours, and neither mouse tracking nor hover, so a row repaints only when its state changes.
// The header stretches its last section and aligns its captions left. Columns, their resize
// modes and delegates stay the caller's.
void applyPanelTreeLook(QTreeWidget& tree);

} // namespace ui
