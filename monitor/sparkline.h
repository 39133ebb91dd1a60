// A small line of the last hour's samples; gaps (NaN) break the line.
#pragma once

#include <QWidget>
#include <vector>

namespace orrery::monitor {

class Sparkline : public QWidget {
    Q_OBJECT
public:
    explicit Sparkline(QWidget* parent = nullptr);
    void setValues(std::vector<float> values);
    [[nodiscard]] QSize sizeHint() const override { return {120, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<float> values_;
};

}  // namespace orrery::monitor
