#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QVariant>

#include <utility>

namespace aim {

// A read-only list model over a container, each element whole under the
// role "data". The container is only ever replaced whole, inside a reset.
template<typename Container>
class RangeViewListModel : public QAbstractListModel
{
public:
    static constexpr int DataRole = Qt::UserRole;

    using QAbstractListModel::QAbstractListModel;

    const Container &container() const { return m_container; }

    void setContainer(Container container)
    {
        beginResetModel();
        std::swap(m_container, container);
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_container.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != DataRole || index.row() < 0 || index.row() >= int(m_container.size()))
            return {};
        return QVariant::fromValue(m_container.at(index.row()));
    }

    bool setData(const QModelIndex &, const QVariant &, int) override { return false; }

    QHash<int, QByteArray> roleNames() const override { return {{DataRole, "data"}}; }

private:
    Container m_container;
};

} // namespace aim
