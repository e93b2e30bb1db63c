#pragma once

#include <QAbstractListModel>
#include <algorithm>
#include <optional>
#include <vector>

namespace velloway {

// A list model over rows that each carry a stable key. A new list is taken in with the fewest
// structural changes: rows that went away are removed, new ones inserted, rows that changed
// place moved, and rows whose content changed reported as changed. So views keep their
// selection, scroll position and focused controls across the engine's frequent snapshots.
template <typename Row, typename Key> class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    const std::vector<Row>& rows() const { return rows_; }
    const Row& row(int number) const { return rows_.at(static_cast<std::size_t>(number)); }
    // The row with `key`, if any.
    std::optional<int> rowOf(const Key& key) const {
        const auto found = findKey(key, 0);
        return found ? std::optional(static_cast<int>(*found)) : std::nullopt;
    }

protected:
    virtual Key keyOf(const Row& row) const = 0;

    void setRows(const std::vector<Row>& fresh) {
        removeRowsMissingFrom(fresh);
        for (std::size_t place = 0; place < fresh.size(); ++place) {
            const auto found = findKey(keyOf(fresh[place]), place);
            if (!found) {
                insertRowAt(place, fresh[place]);
                continue;
            }
            if (*found != place) {
                moveRowTo(*found, place);
            }
            if (!(rows_[place] == fresh[place])) {
                rows_[place] = fresh[place];
                const QModelIndex changed = index(static_cast<int>(place));
                emit dataChanged(changed, changed);
            }
        }
    }

private:
    void removeRowsMissingFrom(const std::vector<Row>& fresh) {
        for (std::size_t place = rows_.size(); place-- > 0;) {
            const Key key = keyOf(rows_[place]);
            const bool kept = std::ranges::any_of(
                fresh, [this, &key](const Row& row) { return keyOf(row) == key; });
            if (!kept) {
                const int number = static_cast<int>(place);
                beginRemoveRows({}, number, number);
                rows_.erase(rows_.begin() + number);
                endRemoveRows();
            }
        }
    }

    std::optional<std::size_t> findKey(const Key& key, std::size_t from) const {
        for (std::size_t place = from; place < rows_.size(); ++place) {
            if (keyOf(rows_[place]) == key) {
                return place;
            }
        }
        return std::nullopt;
    }

    void insertRowAt(std::size_t place, const Row& row) {
        const int number = static_cast<int>(place);
        beginInsertRows({}, number, number);
        rows_.insert(rows_.begin() + number, row);
        endInsertRows();
    }

    // Moves the row at `from` up to `to` (to < from).
    void moveRowTo(std::size_t from, std::size_t to) {
        const int source = static_cast<int>(from);
        beginMoveRows({}, source, source, {}, static_cast<int>(to));
        Row moving = std::move(rows_[from]);
        rows_.erase(rows_.begin() + source);
        rows_.insert(rows_.begin() + static_cast<int>(to), std::move(moving));
        endMoveRows();
    }

    std::vector<Row> rows_;
};

} // namespace velloway
