#pragma once

#include <QAbstractItemModel>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <vector>

namespace velloway {

// One widget per row of a list model, in the model's order, kept in step with the model's
// inserts, removals, moves and changes. Widgets of rows that stay are reused, so a focused
// button or a hovered row survives the engine's snapshots.
class ModelRows : public QWidget {
public:
    // Makes the widget of a new row; `show` then fills it from the row's index, now and
    // whenever the row changes.
    using MakeRow = std::function<QWidget*()>;
    using ShowRow = std::function<void(QWidget&, const QModelIndex&)>;

    ModelRows(QAbstractItemModel& model, MakeRow make, ShowRow show, QWidget* parent = nullptr);

    QWidget* rowWidget(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

private:
    void insert(int first, int last);
    void remove(int first, int last);
    void move(int first, int last, int destination);
    void showRange(int first, int last);
    void rebuild();

    QAbstractItemModel& model_;
    MakeRow make_;
    ShowRow show_;
    QVBoxLayout* layout_;
    std::vector<QWidget*> rows_;
};

} // namespace velloway
