#pragma once
// A horizontal bar showing a value as the filled part of its width, with an optional red critical mark and
// one of two rulers under it. The plain style fills with a flat colour; the image style paints one-point
// columns of three named images ("LIg" below the critical value, "LIy" at or above it, "LIs" empty).

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

class NProgress : public QWidget {
public:
    // The height of the image style's bar; the rulers use the rest of the view.
    static constexpr int kBarHeight = 16;

    explicit NProgress(QWidget* parent = nullptr);

    void SetValue(float percent);
    void SetCritical(float percent);
    void SetBackground(float level) { iBackground = level; }
    // 0 none, 1 the critical ruler, 3 or more a numbered ruler with that many positions (2 draws nothing).
    void SetValueRulerType(int kind) { iValueRuler = kind; }
    void SetAutoColor(bool on) { iAutoColor = on; }
    void SetShowCritical(bool on) { iShowCritical = on; }
    void SetRulerValueMin(float minimum, float step) {
        iMinRulerVal = minimum;
        iStepRulerVal = step;
    }
    void SetLabelMin(const QString& minimum, const QString& maximum, const QString& critical);
    void SetLIStyle(bool on);

    float Value() const { return iValue; }
    float Critical() const { return iCritical; }
    float ValuePercent() const { return iValues[0]; }
    float CriticalPercent() const { return iValues[1]; }
    bool ShowsCritical() const { return iShowCritical; }
    bool IsLIStyle() const { return iLIStyle; }
    float RulerStep() const { return iStepRulerVal; }

    // One label of the numbered ruler: its text, the x it stands on and how it is aligned (-1 left, 0
    // centred, 1 right).
    struct RulerLabel {
        QString text;
        double x = 0;
        int align = 0;
    };
    // The labels the numbered ruler of that kind draws over a bar of that width.
    std::vector<RulerLabel> NRulerLabels(double width) const;

    void DrawNRuler(class QPainter& painter, const QRectF& bounds) const;
    void DrawCriticalRuler(class QPainter& painter, const QRectF& bounds) const;

protected:
    void paintEvent(class QPaintEvent* event) override;

private:
    void DrawPlain(QPainter& painter, const QRectF& bounds) const;
    void DrawImages(QPainter& painter, const QRectF& bounds) const;

    float iValue = 0;
    float iCritical = 0;
    float iHue = 0, iSaturation = 0, iBrightness = 0, iAlpha = 1;
    bool iAutoColor = false;
    bool iLIStyle = false;
    bool iShowCritical = false;
    int iValueRuler = 1;
    float iBackground = 0.8f;
    float iMinRulerVal = 0;
    float iStepRulerVal = 0;
    float iValues[2] = {0, 0};
    QImage iLIg, iLIr, iLIs;
    QString iMinLabel, iCriticalLabel, iMaxLabel;
};
