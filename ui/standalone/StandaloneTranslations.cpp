/*
 * Builds a JUCE translation file in memory from three tables of English and Chinese pairs and
 * makes it the process-wide mapping. mappingText writes the header and then the tables; install
 * has JUCE parse that text, after which its lookups return the Chinese. The texts in
 * untranslatedTexts are for a caller to find and look up itself, and they too have their entries
 * in wrapperTexts.
 */
#include "StandaloneTranslations.h"

namespace
{
struct Mapping
{
    // The lookup key. It has to match the framework's text exactly, with its case, dots and colon;
    // otherwise the English stays on screen.
    const char* english;
    // UTF-8. A marker such as FLNM has to be kept as it is, since the framework puts the file name
    // in its place after the lookup.
    const char* chinese;
};

// The window, its Options menu and the state files.
constexpr Mapping wrapperTexts[] = {
    { "Options", "选项" },
    { "Audio input is muted to avoid feedback loop", "为避免回授啸叫，音频输入已静音" },
    { "Settings...", "设置..." },
    { "Feedback Loop:", "回授保护：" },
    { "Mute audio input", "静音音频输入" },
    { "Audio/MIDI Settings...", "音频/MIDI 设置..." },
    { "Audio/MIDI Settings", "音频/MIDI 设置" },
    { "Save current state...", "保存当前状态..." },
    { "Load a saved state...", "载入已保存的状态..." },
    { "Reset to default state", "恢复默认状态" },
    { "Save current state", "保存当前状态" },
    { "Load a saved state", "载入已保存的状态" },
    { "Error whilst saving", "保存出错" },
    { "Couldn't write to the specified file!", "无法写入指定的文件！" },
    { "Error whilst loading", "载入出错" },
    { "Couldn't read from the specified file!", "无法读取指定的文件！" },
};

// The audio and MIDI device settings.
constexpr Mapping deviceTexts[] = {
    { "Audio device type:", "音频设备类型：" },
    { "Output:", "输出：" },
    { "Device:", "设备：" },
    { "Input:", "输入：" },
    { "Test", "测试" },
    { "Plays a test tone", "播放测试音" },
    { "Sample rate:", "采样率：" },
    { "Audio buffer size:", "音频缓冲大小：" },
    { "Active output channels:", "启用的输出通道：" },
    { "Active input channels:", "启用的输入通道：" },
    { "(no audio output channels found)", "（未找到音频输出通道）" },
    { "(no audio input channels found)", "（未找到音频输入通道）" },
    { "Control Panel", "控制面板" },
    { "Opens the device's own control panel", "打开设备自带的控制面板" },
    { "Reset Device", "重置设备" },
    { "Resets the audio interface - sometimes needed after changing a device's properties in its custom control panel",
      "重置音频接口（在设备自带的控制面板里改过设置后有时需要）" },
    { "Show advanced settings...", "显示高级设置..." },
    { "Active MIDI inputs:", "启用的 MIDI 输入：" },
    { "No MIDI inputs available", "没有可用的 MIDI 输入" },
    { "MIDI Output:", "MIDI 输出：" },
    { "none", "无" },
    { "Error when trying to open audio device!", "打开音频设备时出错！" },
    { "Bluetooth MIDI", "蓝牙 MIDI" },
    { "Scan for bluetooth MIDI devices", "扫描蓝牙 MIDI 设备" },
};

// Message boxes, file choosers and the text fields' right-click menu.
constexpr Mapping commonTexts[] = {
    { "OK", "确定" },
    { "Cancel", "取消" },
    { "Yes", "是" },
    { "No", "否" },
    { "Open", "打开" },
    { "Save", "保存" },
    { "Choose", "选择" },
    { "file:", "文件：" },
    { "change...", "更改..." },
    { "New Folder", "新建文件夹" },
    { "Create Folder", "创建文件夹" },
    { "Please enter the name for the folder", "请输入文件夹名称" },
    { "Couldn't create the folder!", "无法创建文件夹！" },
    { "Go up to parent directory", "返回上一级文件夹" },
    { "File already exists", "文件已存在" },
    { "There's already a file called: FLNM", "已有同名文件：FLNM" },
    { "Are you sure you want to overwrite it?", "确定要覆盖它吗？" },
    { "Overwrite", "覆盖" },
    { "Home folder", "主文件夹" },
    { "Desktop", "桌面" },
    { "Documents", "文档" },
    { "Music", "音乐" },
    { "Pictures", "图片" },
    { "Cut", "剪切" },
    { "Copy", "复制" },
    { "Paste", "粘贴" },
    { "Delete", "删除" },
    { "Select All", "全选" },
    { "Undo", "撤销" },
    { "Redo", "重做" },
};

// Escapes inner quotes, which would otherwise end the string early when the file is parsed: say
// "hi" becomes "say \"hi\"".
juce::String quoted (const char* text)
{
    return "\"" + juce::String::fromUTF8 (text).replace ("\"", "\\\"") + "\"";
}

// Writes one line per pair, such as "Cut" = "剪切". N is deduced from the table, so entries can be
// added without keeping a count.
template <size_t N>
void appendTo (juce::String& out, const Mapping (&table)[N])
{
    for (const auto& m : table)
        out << quoted (m.english) << " = " << quoted (m.chinese) << "\n";
}
} // namespace

juce::String StandaloneTranslations::mappingText()
{
    // JUCE reads the language and countries lines as the header and lines that begin with a quote
    // as entries.
    juce::String text ("language: Chinese (Simplified)\ncountries: cn\n\n");
    // The tables end up in one dictionary keyed by the English, so one English text cannot have
    // different translations in different places.
    appendTo (text, wrapperTexts);
    appendTo (text, deviceTexts);
    appendTo (text, commonTexts);
    return text;
}

void StandaloneTranslations::install()
{
    // JUCE takes ownership of the new object and deletes the mappings it replaces, so nothing is
    // freed here. The false keeps keys case-sensitive.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (mappingText(), false));
}

const juce::StringArray& StandaloneTranslations::untranslatedTexts()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A text added here also needs an entry in a table, or its lookup returns it unchanged.
    static const juce::StringArray texts { "Options", "Audio input is muted to avoid feedback loop", "Settings...",
                                           "Feedback Loop:", "Mute audio input" };
    return texts;
}
