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
    <message>
        <source>等待</source>
        <translation>等待</translation>
    </message>
    <message>
        <source>正在下载...</source>
        <translation>正在下载...</translation>
    </message>
    <message>
        <source>完成</source>
        <comment>file state</comment>
        <translation>完成</translation>
    </message>
    <message>
        <source>正在重试...</source>
        <translation>正在重试...</translation>
    </message>
    <message>
        <source>从缓存复制...</source>
        <translation>从缓存复制...</translation>
    </message>
    <message>
        <source>正在写入U盘...</source>
        <translation>正在写入U盘...</translation>
    </message>
    <message>
        <source>已写入U盘，待校验</source>
        <translation>已写入U盘，待校验</translation>
    </message>
    <message>
        <source>校验中...</source>
        <translation>校验中...</translation>
    </message>
    <message>
        <source>U盘还原制作工具</source>
        <translation>U盘还原制作工具</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>系统文件路径</source>
        <translation>系统文件路径</translation>
    </message>
    <message>
        <source>目标U盘</source>
        <translation>目标U盘</translation>
    </message>
    <message>
        <source>从Tessara服务器下载</source>
        <translation>从Tessara服务器下载</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>下一步</source>
        <translation>下一步</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>U盘所在目录:</source>
        <translation>U盘所在目录:</translation>
    </message>
    <message>
        <source>下载选项</source>
        <translation>下载选项</translation>
    </message>
    <message>
        <source>目标平台</source>
        <translation>目标平台</translation>
    </message>
    <message>
        <source>目标系统</source>
        <translation>目标系统</translation>
    </message>
    <message>
        <source>系统版本</source>
        <translation>系统版本</translation>
    </message>
    <message>
        <source>系统定制</source>
        <translation>系统定制</translation>
    </message>
    <message>
        <source>系统信息</source>
        <translation>系统信息</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>下载被取消</source>
        <translation>下载被取消</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>下载进度</translation>
    </message>
    <message>
        <source>文件列表</source>
        <translation>文件列表</translation>
    </message>
    <message>
        <source>当前文件</source>
        <translation>当前文件</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>速度</translation>
    </message>
    <message>
        <source>%1已经存在，需要重新下载吗</source>
        <translation>%1已经存在，需要重新下载吗</translation>
    </message>
    <message>
        <source>目标U盘路径</source>
        <translation>目标U盘路径</translation>
    </message>
    <message>
        <source>该软件是用来制作系统的还原U盘。用法：
1.选择系统源文件路径。
2.选择目标U盘目录。
3.点击“下一步”继续</source>
        <translation>该软件是用来制作系统的还原U盘。用法：
1.选择系统源文件路径。
2.选择目标U盘目录。
3.点击“下一步”继续</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>目标U盘路径不应该为空</source>
        <translation>目标U盘路径不应该为空</translation>
    </message>
    <message>
        <source>完成</source>
        <comment>button</comment>
        <translation>完成</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>全部文件已写入U盘并校验无误</source>
        <translation>全部文件已写入U盘并校验无误</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>制作成功</source>
        <translation>制作成功</translation>
    </message>
    <message>
        <source>正在下载%1...</source>
        <translation>正在下载%1...</translation>
    </message>
    <message>
        <source>正在校验%1...</source>
        <translation>正在校验%1...</translation>
    </message>
    <message>
        <source>正在连接服务器…</source>
        <translation>正在连接服务器…</translation>
    </message>
    <message>
        <source>正在重试…（第 %1 次）</source>
        <translation>正在重试…（第 %1 次）</translation>
    </message>
    <message>
        <source>目标文件夹：%1</source>
        <translation>目标文件夹：%1</translation>
    </message>
    <message>
        <source>在U盘上，但未能校验</source>
        <translation>在U盘上，但未能校验</translation>
    </message>
    <message>
        <source>失败</source>
        <comment>file state</comment>
        <translation>失败</translation>
    </message>
    <message>
        <source>校验失败，已删除</source>
        <translation>校验失败，已删除</translation>
    </message>
    <message>
        <source>校验失败，仍在U盘上</source>
        <translation>校验失败，仍在U盘上</translation>
    </message>
    <message numerus="yes">
        <source>写入的文件均已校验无误；按您的选择保留了 %n 个原有文件，没有校验</source>
        <translation>
            <numerusform>写入的文件均已校验无误；按您的选择保留了 %n 个原有文件，没有校验</numerusform>
        </translation>
    </message>
    <message>
        <source>已插入的U盘（Alt+↓）</source>
        <translation>已插入的U盘（Alt+↓）</translation>
    </message>
    <message>
        <source>正在安全移除U盘…</source>
        <translation>正在安全移除U盘…</translation>
    </message>
    <message>
        <source>再试一次</source>
        <translation>再试一次</translation>
    </message>
</context>
<context>
    <name>DesktopText</name>
    <message>
        <source>%1，可用 %2</source>
        <translation>%1，可用 %2</translation>
    </message>
    <message>
        <source>安全移除U盘</source>
        <translation>安全移除U盘</translation>
    </message>
    <message>
        <source>现在可以拔下U盘了</source>
        <translation>现在可以拔下U盘了</translation>
    </message>
    <message>
        <source>另一个程序正在使用U盘上的文件，U盘没有移除。U盘仍然挂载着，没有丢失任何文件；关闭那个程序后可以再试一次。</source>
        <translation>另一个程序正在使用U盘上的文件，U盘没有移除。U盘仍然挂载着，没有丢失任何文件；关闭那个程序后可以再试一次。</translation>
    </message>
    <message>
        <source>没有移除U盘的权限，U盘没有移除。</source>
        <translation>没有移除U盘的权限，U盘没有移除。</translation>
    </message>
    <message>
        <source>无法安全移除U盘。</source>
        <translation>无法安全移除U盘。</translation>
    </message>
    <message>
        <source>U盘仍挂载在 %1，没有移除。</source>
        <translation>U盘仍挂载在 %1，没有移除。</translation>
    </message>
    <message>
        <source>U盘上的加密分区 %1 仍然是解锁的，U盘没有移除。</source>
        <translation>U盘上的加密分区 %1 仍然是解锁的，U盘没有移除。</translation>
    </message>
    <message>
        <source>刚才写入的U盘已经拔下或换成了另一个U盘，没有移除任何U盘。</source>
        <translation>刚才写入的U盘已经拔下或换成了另一个U盘，没有移除任何U盘。</translation>
    </message>
    <message>
        <source>这个U盘的文件系统（%1）不能从这里安全移除，请在桌面上弹出U盘后再拔下。</source>
        <translation>这个U盘的文件系统（%1）不能从这里安全移除，请在桌面上弹出U盘后再拔下。</translation>
    </message>
</context>
<context>
    <name>DisplayText</name>
    <message>
        <source>速度： %1</source>
        <translation>速度： %1</translation>
    </message>
    <message>
        <source>当前文件大小:%1MB 已完成:%2MB </source>
        <translation>当前文件大小:%1MB 已完成:%2MB </translation>
    </message>
</context>
<context>
    <name>EjectText</name>
    <message>
        <source>Windows：一个程序正在使用U盘</source>
        <translation>Windows：一个程序正在使用U盘</translation>
    </message>
    <message>
        <source>Windows：一个服务正在使用U盘</source>
        <translation>Windows：一个服务正在使用U盘</translation>
    </message>
    <message>
        <source>Windows：U盘上还有打开的文件</source>
        <translation>Windows：U盘上还有打开的文件</translation>
    </message>
    <message>
        <source>Windows：一个设备拒绝了移除</source>
        <translation>Windows：一个设备拒绝了移除</translation>
    </message>
    <message>
        <source>Windows：一个驱动程序拒绝了移除</source>
        <translation>Windows：一个驱动程序拒绝了移除</translation>
    </message>
    <message>
        <source>Windows：权限不足</source>
        <translation>Windows：权限不足</translation>
    </message>
    <message>
        <source>Windows：设备已经移除</source>
        <translation>Windows：设备已经移除</translation>
    </message>
    <message>
        <source>Windows：这个设备不能移除</source>
        <translation>Windows：这个设备不能移除</translation>
    </message>
    <message>
        <source>Windows 拒绝了移除（原因 %1）</source>
        <translation>Windows 拒绝了移除（原因 %1）</translation>
    </message>
    <message>
        <source>Windows 无法弹出U盘（错误 0x%1）</source>
        <translation>Windows 无法弹出U盘（错误 0x%1）</translation>
    </message>
    <message>
        <source>：%1</source>
        <translation>：%1</translation>
    </message>
</context>
<context>
    <name>FailureText</name>
    <message>
        <source>U盘空间不足</source>
        <translation>U盘空间不足</translation>
    </message>
    <message>
        <source>文件超过U盘文件系统允许的大小</source>
        <translation>文件超过U盘文件系统允许的大小</translation>
    </message>
    <message>
        <source>U盘是只读的</source>
        <translation>U盘是只读的</translation>
    </message>
    <message>
        <source>U盘已拔出或损坏</source>
        <translation>U盘已拔出或损坏</translation>
    </message>
    <message>
        <source>无法把文件完整写入U盘（U盘已满、只读或已拔出？）：%1</source>
        <translation>无法把文件完整写入U盘（U盘已满、只读或已拔出？）：%1</translation>
    </message>
    <message>
        <source>（FAT32 每个文件最多 4 GiB，exFAT 或 NTFS 可以保存更大的文件）</source>
        <translation>（FAT32 每个文件最多 4 GiB，exFAT 或 NTFS 可以保存更大的文件）</translation>
    </message>
    <message>
        <source>（写保护或只读挂载）</source>
        <translation>（写保护或只读挂载）</translation>
    </message>
    <message>
        <source>%1%2，无法写入文件：%3</source>
        <translation>%1%2，无法写入文件：%3</translation>
    </message>
    <message>
        <source>地址中没有服务器名</source>
        <translation>地址中没有服务器名</translation>
    </message>
    <message>
        <source>找不到服务器</source>
        <translation>找不到服务器</translation>
    </message>
    <message>
        <source>找不到代理服务器</source>
        <translation>找不到代理服务器</translation>
    </message>
    <message>
        <source>服务器拒绝连接</source>
        <translation>服务器拒绝连接</translation>
    </message>
    <message>
        <source>代理服务器拒绝连接</source>
        <translation>代理服务器拒绝连接</translation>
    </message>
    <message>
        <source>代理服务器要求密码</source>
        <translation>代理服务器要求密码</translation>
    </message>
    <message>
        <source>连接被服务器中断</source>
        <translation>连接被服务器中断</translation>
    </message>
    <message>
        <source>服务器没有回答就断开了连接</source>
        <translation>服务器没有回答就断开了连接</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>连接超时</translation>
    </message>
    <message>
        <source>服务器的证书不可信</source>
        <translation>服务器的证书不可信</translation>
    </message>
    <message>
        <source>服务器的证书不属于这个地址</source>
        <translation>服务器的证书不属于这个地址</translation>
    </message>
    <message>
        <source>无法建立加密连接</source>
        <translation>无法建立加密连接</translation>
    </message>
    <message>
        <source>服务器的回答不是有效的 HTTP</source>
        <translation>服务器的回答不是有效的 HTTP</translation>
    </message>
    <message>
        <source>网络错误</source>
        <translation>网络错误</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>回答头超过 1 MiB</source>
        <translation>回答头超过 1 MiB</translation>
    </message>
    <message>
        <source>Content-Length 无效或不一致</source>
        <translation>Content-Length 无效或不一致</translation>
    </message>
    <message>
        <source>部分内容与请求不符</source>
        <translation>部分内容与请求不符</translation>
    </message>
    <message>
        <source>部分内容属于文件的另一个版本</source>
        <translation>部分内容属于文件的另一个版本</translation>
    </message>
    <message>
        <source>收到的内容比声明的长度长</source>
        <translation>收到的内容比声明的长度长</translation>
    </message>
    <message>
        <source>下载失败，原因是 %1</source>
        <translation>下载失败，原因是 %1</translation>
    </message>
    <message>
        <source>出现错误，原因是%1：%2</source>
        <translation>出现错误，原因是%1：%2</translation>
    </message>
    <message>
        <source>出现错误，原因是%1</source>
        <translation>出现错误，原因是%1</translation>
    </message>
    <message>
        <source>%1 字节</source>
        <translation>%1 字节</translation>
    </message>
    <message>
        <source>%1 字节，%2</source>
        <translation>%1 字节，%2</translation>
    </message>
    <message>
        <source>文件校验失败：%1
应为 %2；实际为 %3</source>
        <translation>文件校验失败：%1
应为 %2；实际为 %3</translation>
    </message>
    <message>
        <source>无法在服务器中找到文件</source>
        <translation>无法在服务器中找到文件</translation>
    </message>
    <message>
        <source>操作已取消</source>
        <translation>操作已取消</translation>
    </message>
    <message>
        <source>连接超时：%1 秒内没有收到任何数据</source>
        <translation>连接超时：%1 秒内没有收到任何数据</translation>
    </message>
    <message>
        <source>文件不完整，连接在文件传完之前断开了（已收到 %1 字节）</source>
        <translation>文件不完整，连接在文件传完之前断开了（已收到 %1 字节）</translation>
    </message>
    <message>
        <source>文件不完整，只收到 %1 字节，服务器声明有 %2 字节</source>
        <translation>文件不完整，只收到 %1 字节，服务器声明有 %2 字节</translation>
    </message>
    <message>
        <source>无法写入文件</source>
        <translation>无法写入文件</translation>
    </message>
    <message>
        <source>服务器以无法识别的编码发送文件（Content-Encoding: %1）</source>
        <translation>服务器以无法识别的编码发送文件（Content-Encoding: %1）</translation>
    </message>
    <message>
        <source>服务器以无法识别的编码发送文件（Transfer-Encoding: %1）</source>
        <translation>服务器以无法识别的编码发送文件（Transfer-Encoding: %1）</translation>
    </message>
    <message>
        <source>无法以只写方式打开文件 %1</source>
        <translation>无法以只写方式打开文件 %1</translation>
    </message>
    <message>
        <source>U盘上的文件与下载的内容不一致，U盘可能已损坏，或者实际容量小于它报告的容量：%1</source>
        <translation>U盘上的文件与下载的内容不一致，U盘可能已损坏，或者实际容量小于它报告的容量：%1</translation>
    </message>
    <message>
        <source>U盘上先写入的数据被后来写入的数据覆盖了，这个U盘的实际容量很可能小于它报告的容量，请换一个U盘：%1</source>
        <translation>U盘上先写入的数据被后来写入的数据覆盖了，这个U盘的实际容量很可能小于它报告的容量，请换一个U盘：%1</translation>
    </message>
    <message>
        <source>无法从U盘读回文件，U盘可能已拔出或损坏：%1</source>
        <translation>无法从U盘读回文件，U盘可能已拔出或损坏：%1</translation>
    </message>
    <message>
        <source>目录文件 index.xml 超过 %1 MiB，不是有效的目录，无法制作U盘</source>
        <translation>目录文件 index.xml 超过 %1 MiB，不是有效的目录，无法制作U盘</translation>
    </message>
    <message>
        <source>目录中的文件名无效，无法保存到U盘：%1</source>
        <translation>目录中的文件名无效，无法保存到U盘：%1</translation>
    </message>
    <message>
        <source>文件名太长，U盘上无法保存（最多 %1 字节）：%2</source>
        <translation>文件名太长，U盘上无法保存（最多 %1 字节）：%2</translation>
    </message>
    <message>
        <source>目录中的两个文件会保存成U盘上的同一个文件：%1 和 %2</source>
        <translation>目录中的两个文件会保存成U盘上的同一个文件：%1 和 %2</translation>
    </message>
    <message>
        <source>目录文件 index.xml 中的文件校验值或大小无效：%1</source>
        <translation>目录文件 index.xml 中的文件校验值或大小无效：%1</translation>
    </message>
    <message>
        <source>目录文件 index.xml 没有给出这个文件的校验值和大小，签名保护不到它，无法制作U盘：</source>
        <translation>目录文件 index.xml 没有给出这个文件的校验值和大小，签名保护不到它，无法制作U盘：</translation>
    </message>
    <message>
        <source>Cannot open %1 readonly</source>
        <translation>无法以只读方式打开 %1</translation>
    </message>
    <message>
        <source>目录文件 index.xml 中没有可供选择的系统，无法制作U盘</source>
        <translation>目录文件 index.xml 中没有可供选择的系统，无法制作U盘</translation>
    </message>
    <message>
        <source>Cannot open boot.cfg ReadOnly</source>
        <translation>无法以只读方式打开 boot.cfg</translation>
    </message>
    <message>
        <source>boot.cfg context wrong</source>
        <translation>boot.cfg 内容有误</translation>
    </message>
    <message>
        <source>无法以写的方式打开boot.cfg</source>
        <translation>无法以写的方式打开boot.cfg</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation>（%1）</translation>
    </message>
    <message>
        <source>服务器上没有目录文件 index.xml 的签名（index.xml.minisig），无法确认目录来自制造商。U盘没有任何改动</source>
        <translation>服务器上没有目录文件 index.xml 的签名（index.xml.minisig），无法确认目录来自制造商。U盘没有任何改动</translation>
    </message>
    <message>
        <source>U盘没有任何改动</source>
        <translation>U盘没有任何改动</translation>
    </message>
    <message>
        <source>目录文件的签名 index.xml.minisig 格式无效，无法确认目录来自制造商。</source>
        <translation>目录文件的签名 index.xml.minisig 格式无效，无法确认目录来自制造商。</translation>
    </message>
    <message>
        <source>目录文件的签名 index.xml.minisig 是不再接受的旧格式（未经预散列），无法确认目录来自制造商。</source>
        <translation>目录文件的签名 index.xml.minisig 是不再接受的旧格式（未经预散列），无法确认目录来自制造商。</translation>
    </message>
    <message>
        <source>目录文件 index.xml 的签名来自本程序不认识的密钥（%1），无法确认目录来自制造商。</source>
        <translation>目录文件 index.xml 的签名来自本程序不认识的密钥（%1），无法确认目录来自制造商。</translation>
    </message>
    <message>
        <source>目录文件 index.xml 与它的签名不符，目录可能在传输中被篡改。</source>
        <translation>目录文件 index.xml 与它的签名不符，目录可能在传输中被篡改。</translation>
    </message>
    <message>
        <source>目录文件签名中的可信注释与签名不符，签名可能被篡改。</source>
        <translation>目录文件签名中的可信注释与签名不符，签名可能被篡改。</translation>
    </message>
    <message>
        <source>目录文件的签名没有注明序号和有效期（serial=、expires=），无法确认目录是最新的。</source>
        <translation>目录文件的签名没有注明序号和有效期（serial=、expires=），无法确认目录是最新的。</translation>
    </message>
    <message>
        <source>目录文件 index.xml 已于 %1（UTC）过期。也可能是这台电脑的日期和时间不对，请检查电脑的时钟。</source>
        <translation>目录文件 index.xml 已于 %1（UTC）过期。也可能是这台电脑的日期和时间不对，请检查电脑的时钟。</translation>
    </message>
    <message>
        <source>服务器给出的目录文件 index.xml（序号 %1）比这台电脑以前用过的（序号 %2）旧，可能是有人送来了过时的目录。</source>
        <translation>服务器给出的目录文件 index.xml（序号 %1）比这台电脑以前用过的（序号 %2）旧，可能是有人送来了过时的目录。</translation>
    </message>
    <message>
        <source>%1 字节（%2 MiB）</source>
        <translation>%1 字节（%2 MiB）</translation>
    </message>
    <message>
        <source>U盘空间不足，无法保存 %1：写到这个文件共需要 %2，U盘上只有 %3可用</source>
        <translation>U盘空间不足，无法保存 %1：写到这个文件共需要 %2，U盘上只有 %3可用</translation>
    </message>
    <message>
        <source>文件 %1 有 %2 字节，FAT32 格式的U盘每个文件最多只能保存 %3 字节；请把U盘格式化为 exFAT 或 NTFS（它们可以保存更大的文件）后再试</source>
        <translation>文件 %1 有 %2 字节，FAT32 格式的U盘每个文件最多只能保存 %3 字节；请把U盘格式化为 exFAT 或 NTFS（它们可以保存更大的文件）后再试</translation>
    </message>
    <message>
        <source>文件名含有控制字符，U盘（FAT32、exFAT、NTFS）上无法保存：%1</source>
        <translation>文件名含有控制字符，U盘（FAT32、exFAT、NTFS）上无法保存：%1</translation>
    </message>
    <message>
        <source>文件名含有字符 %1，U盘（FAT32、exFAT、NTFS）上无法保存：%2</source>
        <translation>文件名含有字符 %1，U盘（FAT32、exFAT、NTFS）上无法保存：%2</translation>
    </message>
    <message>
        <source>文件名以点或空格结尾，U盘（FAT32、exFAT、NTFS）上无法保存：%1</source>
        <translation>文件名以点或空格结尾，U盘（FAT32、exFAT、NTFS）上无法保存：%1</translation>
    </message>
    <message>
        <source>文件名是 Windows 保留的设备名，U盘（FAT32、exFAT、NTFS）上无法保存：%1</source>
        <translation>文件名是 Windows 保留的设备名，U盘（FAT32、exFAT、NTFS）上无法保存：%1</translation>
    </message>
    <message>
        <source>文件在U盘上的路径超过 Windows 允许的 %1 个字符，请选择层次较浅的文件夹：%2</source>
        <translation>文件在U盘上的路径超过 Windows 允许的 %1 个字符，请选择层次较浅的文件夹：%2</translation>
    </message>
    <message>
        <source>所选的文件夹在网络共享上，不是U盘：请选择U盘上的文件夹</source>
        <translation>所选的文件夹在网络共享上，不是U盘：请选择U盘上的文件夹</translation>
    </message>
    <message>
        <source>所选的文件夹在光盘上，不是U盘：请选择U盘上的文件夹</source>
        <translation>所选的文件夹在光盘上，不是U盘：请选择U盘上的文件夹</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>%1 不是文件夹</source>
        <translation>%1 不是文件夹</translation>
    </message>
    <message>
        <source>内存不足</source>
        <translation>内存不足</translation>
    </message>
    <message>
        <source>无法从U盘读回文件进行校验（%1），文件仍在U盘上，但没有经过校验：%2</source>
        <translation>无法从U盘读回文件进行校验（%1），文件仍在U盘上，但没有经过校验：%2</translation>
    </message>
    <message>
        <source>文件写入U盘后被其他程序改动或替换了，它保持原样，没有经过校验：%1</source>
        <translation>文件写入U盘后被其他程序改动或替换了，它保持原样，没有经过校验：%1</translation>
    </message>
    <message>
        <source>所选的系统在目录文件 index.xml 中没有任何文件，无法制作U盘</source>
        <translation>所选的系统在目录文件 index.xml 中没有任何文件，无法制作U盘</translation>
    </message>
    <message>
        <source>服务器发送的文件与目录给出的大小不符：%1
目录给出 %2 字节；服务器发送的内容超过了这个大小</source>
        <translation>服务器发送的文件与目录给出的大小不符：%1
目录给出 %2 字节；服务器发送的内容超过了这个大小</translation>
    </message>
    <message>
        <source>服务器发送的文件与目录给出的大小不符：%1
目录给出 %2 字节；服务器声明 %3 字节</source>
        <translation>服务器发送的文件与目录给出的大小不符：%1
目录给出 %2 字节；服务器声明 %3 字节</translation>
    </message>
</context>
<context>
    <name>ResultNote</name>
    <message numerus="yes">
        <source>已写入U盘并校验 %n 个文件。</source>
        <translation>
            <numerusform>已写入U盘并校验 %n 个文件。</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>按您的选择（跳过）保留了U盘上原有的 %n 个文件，没有写入，也没有校验。</source>
        <translation>
            <numerusform>按您的选择（跳过）保留了U盘上原有的 %n 个文件，没有写入，也没有校验。</numerusform>
        </translation>
    </message>
    <message>
        <source>boot.cfg 保留了原样，没有改写：U盘启动的仍是原 boot.cfg 中指定的机器，不一定是这次选择的 %1。</source>
        <translation>boot.cfg 保留了原样，没有改写：U盘启动的仍是原 boot.cfg 中指定的机器，不一定是这次选择的 %1。</translation>
    </message>
</context>
<context>
    <name>StickLimits</name>
    <message>
        <source>此U盘经 FUSE 程序（如 exfat-fuse、ntfs-3g）读写：读回校验核对的是该程序交回的内容，可能来自它的缓存，而不一定是U盘本身</source>
        <translation>此U盘经 FUSE 程序（如 exfat-fuse、ntfs-3g）读写：读回校验核对的是该程序交回的内容，可能来自它的缓存，而不一定是U盘本身</translation>
    </message>
</context>
<context>
    <name>infoDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>文本标签</translation>
    </message>
    <message>
        <source>PushButton</source>
        <translation>按钮</translation>
    </message>
</context>
<context>
    <name>recoverDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>GroupBox</source>
        <translation>分组</translation>
    </message>
    <message>
        <source>RadioButton</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>文本标签</translation>
    </message>
    <message>
        <source>PushButton</source>
        <translation>按钮</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <comment>the current file&apos;s line before the first file starts</comment>
        <translation>准备下载…</translation>
    </message>
    <message>
        <source>1</source>
        <translation>第 1 列</translation>
    </message>
</context>
</TS>
