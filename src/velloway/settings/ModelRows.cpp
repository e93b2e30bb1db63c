#include "settings/ModelRows.h"

namespace velloway {

ModelRows::ModelRows(QAbstractItemModel& model, MakeRow make, ShowRow show, QWidget* parent)
    : QWidget(parent), model_(model), make_(std::move(make)), show_(std::move(show)),
      layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    connect(&model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insert(first, last); });
    connect(&model_, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { remove(first, last); });
    connect(&model_, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                move(first, last, to);
            });
    connect(&model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                showRange(from.row(), to.row());
            });
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] { rebuild(); });
    rebuild();
}

void ModelRows::insert(int first, int last) {
    for (int row = first; row <= last; ++row) {
        QWidget* made = make_();
        rows_.insert(rows_.begin() + row, made);
        layout_->insertWidget(row, made);
    }
    showRange(first, last);
}

void ModelRows::remove(int first, int last) {
    for (int row = last; row >= first; --row) {
        QWidget* gone = rows_.at(static_cast<std::size_t>(row));
        rows_.erase(rows_.begin() + row);
        layout_->removeWidget(gone);
        delete gone;
    }
}

// Qt's destination is the row before which the block lands, counted before the move.
void ModelRows::move(int first, int last, int destination) {
    std::vector<QWidget*> block(rows_.begin() + first, rows_.begin() + last + 1);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    const int landing = destination > last ? destination - (last - first + 1) : destination;
    rows_.insert(rows_.begin() + landing, block.begin(), block.end());
    for (QWidget* widget : block) {
        layout_->removeWidget(widget);
    }
    for (int offset = 0; offset < static_cast<int>(block.size()); ++offset) {
        layout_->insertWidget(landing + offset, block[static_cast<std::size_t>(offset)]);
    }
}

void ModelRows::showRange(int first, int last) {
    for (int row = first; row <= last; ++row) {
        show_(*rows_.at(static_cast<std::size_t>(row)), model_.index(row, 0));
    }
}

void ModelRows::rebuild() {
    remove(0, static_cast<int>(rows_.size()) - 1);
    if (model_.rowCount() > 0) {
        insert(0, model_.rowCount() - 1);
    }
}

} // namespace velloway
