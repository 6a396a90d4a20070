#pragma once

#include <QAbstractListModel>

namespace corvane {

class corvaneFrontEndPref;

// The list table's rows, bound to the controller's listArray: each row shows
// the list's name with a check-box that edits its "sync_list".
class ListTableModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit ListTableModel(corvaneFrontEndPref& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    corvaneFrontEndPref& controller_;
};

} // namespace corvane
