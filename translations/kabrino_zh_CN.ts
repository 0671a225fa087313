<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CInfoDialog</name>
    <message>
        <source>Question</source>
        <translation>询问</translation>
    </message>
    <message>
        <source>OverWrite</source>
        <translation>覆盖</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>跳过</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>CMainDialog</name>
    <message>
        <source>Download process is canceled</source>
        <translation>下载过程已取消</translation>
    </message>
</context>
<context>
    <name>DWThread</name>
    <message>
        <source>Cannot open %1 readonly</source>
        <translation>无法以只读方式打开 %1</translation>
    </message>
    <message>
        <source>Cannot open boot.cfg ReadOnly</source>
        <translation>无法以只读方式打开 boot.cfg</translation>
    </message>
    <message>
        <source>boot.cfg context wrong</source>
        <translation>boot.cfg 内容有误</translation>
    </message>
</context>
</TS>
