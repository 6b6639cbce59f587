// The picture shown while the program starts, until the main window has
// finished setting itself up.
#pragma once

#include <QWidget>

class SplashDialog : public QWidget {
    Q_OBJECT

public:
    explicit SplashDialog(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};
