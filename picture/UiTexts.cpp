#include "picture/UiTexts.h"

#include "packaging/BuildInfo.h"

bool UsesChineseTexts(const QLocale& locale) {
    return locale.language() == QLocale::Chinese && locale.territory() == QLocale::China;
}

const DialogTexts& TextsFor(bool chinese) {
    static const DialogTexts english{
        QStringLiteral("Save Picture"),
        QStringLiteral("Warning"),
        QStringLiteral("Device not connected, Please connect device first!"),
        QStringLiteral("This device is not J4 series whiteboard. The software dose not support!"),
        QStringLiteral("Waiting for data"),
        QStringLiteral("Frame unplugged"),
        QStringLiteral("Picture not saved"),
        QStringLiteral("A frame is plugged in, but this user may not open it (%1: permission denied).\n"
                       "The udev rule %2 gives access: install it if it is missing, run\n"
                       "sudo udevadm control --reload\n"
                       "and plug the frame in again."),
    };
    static const DialogTexts chineseTexts{
        QStringLiteral("保存图片"),
        QStringLiteral("警告"),
        QStringLiteral("无法识别设备，请先连接设备！"),
        QStringLiteral("此设备不是J4系列白板，软件不支持 !"),
        QStringLiteral("等待信号数据"),
        QStringLiteral("设备已断开"),
        QStringLiteral("图片未保存"),
        QStringLiteral("设备已连接，但当前用户无权打开它（%1：权限不足）。\n"
                       "udev 规则 %2 可授予访问权限：如未安装请先安装，然后运行\n"
                       "sudo udevadm control --reload\n"
                       "并重新插拔设备。"),
    };
    return chinese ? chineseTexts : english;
}

QString NoAccessMessage(bool chinese, const QString& node) {
    return TextsFor(chinese).noAccess.arg(node, QString::fromLatin1(buildinfo::kUdevRulePath));
}
