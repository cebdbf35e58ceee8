// The rows a list control keeps for its own list, by key (a port id), in
// the order they were added. A key may stand more than once; the newest
// row of a key is the one found and removed. UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "interfaces/orvel_gostel.h"

namespace vemo::controls::lists {

// `key` is the row's member that gives its key.
template <class Row, LONG (Row::*key)() const> class KeyedRows {
public:
    Row& Add(std::shared_ptr<Row> row)
    {
        rows_.push_back(std::move(row));
        return *rows_.back();
    }

    // The newest row of `key`; null when none. `position` (when given) gets
    // its place, -1 when none.
    std::shared_ptr<Row> Find(LONG wanted, int* position = nullptr) const
    {
        for (int i = Count() - 1; i >= 0; --i) {
            const auto& row = rows_[static_cast<std::size_t>(i)];
            if (((*row).*key)() == wanted) {
                if (position != nullptr) {
                    *position = i;
                }
                return row;
            }
        }
        if (position != nullptr) {
            *position = -1;
        }
        return nullptr;
    }

    void Remove(LONG wanted)
    {
        int position = -1;
        if (Find(wanted, &position)) {
            rows_.erase(rows_.begin() + position);
        }
    }

    // Newest first.
    void Clear()
    {
        while (!rows_.empty()) {
            rows_.pop_back();
        }
    }

    int Count() const { return static_cast<int>(rows_.size()); }

private:
    std::vector<std::shared_ptr<Row>> rows_;
};

} // namespace vemo::controls::lists
