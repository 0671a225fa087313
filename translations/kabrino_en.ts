<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CInfoDialog</name>
    <message>
        <source>Question</source>
        <translation>Question</translation>
    </message>
    <message>
        <source>OverWrite</source>
        <translation>Overwrite</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>CMainDialog</name>
    <message>
        <source>等待</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>正在下载...</source>
        <translation>Downloading...</translation>
    </message>
    <message>
        <source>完成</source>
        <comment>file state</comment>
        <translation>Done</translation>
    </message>
    <message>
        <source>正在重试...</source>
        <translation>Retrying...</translation>
    </message>
    <message>
        <source>从缓存复制...</source>
        <translation>Copying from the cache...</translation>
    </message>
    <message>
        <source>正在写入U盘...</source>
        <translation>Writing to the USB stick...</translation>
    </message>
    <message>
        <source>已写入U盘，待校验</source>
        <translation>On the USB stick, to be verified</translation>
    </message>
    <message>
        <source>校验中...</source>
        <translation>Verifying...</translation>
    </message>
    <message>
        <source>U盘还原制作工具</source>
        <translation>Restore USB Stick Maker</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>系统文件路径</source>
        <translation>Source of the system files</translation>
    </message>
    <message>
        <source>目标U盘</source>
        <translation>Target USB stick</translation>
    </message>
    <message>
        <source>从Tessara服务器下载</source>
        <translation>Download from the Tessara server</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>下一步</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>U盘所在目录:</source>
        <translation>USB stick folder:</translation>
    </message>
    <message>
        <source>下载选项</source>
        <translation>Download options</translation>
    </message>
    <message>
        <source>目标平台</source>
        <translation>Target platform</translation>
    </message>
    <message>
        <source>目标系统</source>
        <translation>Target system</translation>
    </message>
    <message>
        <source>系统版本</source>
        <translation>System version</translation>
    </message>
    <message>
        <source>系统定制</source>
        <translation>Customization</translation>
    </message>
    <message>
        <source>系统信息</source>
        <translation>System information</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>下载被取消</source>
        <translation>The download was cancelled</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>Download progress</translation>
    </message>
    <message>
        <source>文件列表</source>
        <translation>File list</translation>
    </message>
    <message>
        <source>当前文件</source>
        <translation>Current file</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>%1已经存在，需要重新下载吗</source>
        <translation>%1 already exists. Download it again?</translation>
    </message>
    <message>
        <source>目标U盘路径</source>
        <translation>Target USB stick folder</translation>
    </message>
    <message>
        <source>该软件是用来制作系统的还原U盘。用法：
1.选择系统源文件路径。
2.选择目标U盘目录。
3.点击“下一步”继续</source>
        <translation>This program makes a system-restore USB stick. How to use it:
1. Choose where the system files come from.
2. Choose the USB stick&apos;s folder.
3. Click &quot;Next&quot; to go on</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>目标U盘路径不应该为空</source>
        <translation>Choose the folder on the USB stick first</translation>
    </message>
    <message>
        <source>完成</source>
        <comment>button</comment>
        <translation>Finish</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>全部文件已写入U盘并校验无误</source>
        <translation>All files are on the USB stick and verified</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>制作成功</source>
        <translation>The restore stick is ready</translation>
    </message>
    <message>
        <source>Download process is canceled</source>
        <translation>Download process is canceled</translation>
    </message>
    <message>
        <source>正在下载%1...</source>
        <translation>Downloading %1...</translation>
    </message>
    <message>
        <source>正在校验%1...</source>
        <translation>Verifying %1...</translation>
    </message>
    <message>
        <source>正在连接服务器…</source>
        <translation>Connecting to the server…</translation>
    </message>
    <message>
        <source>正在重试…（第 %1 次）</source>
        <translation>Retrying… (attempt %1)</translation>
    </message>
    <message>
        <source>目标文件夹：%1</source>
        <translation>Target folder: %1</translation>
    </message>
    <message>
        <source>在U盘上，但未能校验</source>
        <translation>On the USB stick, but could not be verified</translation>
    </message>
    <message>
        <source>失败</source>
        <comment>file state</comment>
        <translation>Failed</translation>
    </message>
    <message>
        <source>校验失败，已删除</source>
        <translation>Failed the check, removed</translation>
    </message>
    <message>
        <source>校验失败，仍在U盘上</source>
        <translation>Failed the check, still on the stick</translation>
    </message>
    <message numerus="yes">
        <source>写入的文件均已校验无误；按您的选择保留了 %n 个原有文件，没有校验</source>
        <translation>
            <numerusform>The files written are verified; %n file was kept as you chose, unchecked</numerusform>
            <numerusform>The files written are verified; %n files were kept as you chose, unchecked</numerusform>
        </translation>
    </message>
    <message>
        <source>已插入的U盘（Alt+↓）</source>
        <translation>USB sticks plugged in (Alt+↓)</translation>
    </message>
    <message>
        <source>正在安全移除U盘…</source>
        <translation>Safely removing the USB stick…</translation>
    </message>
    <message>
        <source>再试一次</source>
        <translation>Try Again</translation>
    </message>
</context>
<context>
    <name>DesktopText</name>
    <message>
        <source>%1，可用 %2</source>
        <translation>%1, %2 free</translation>
    </message>
    <message>
        <source>安全移除U盘</source>
        <translation>Safely Remove</translation>
    </message>
    <message>
        <source>现在可以拔下U盘了</source>
        <translation>You can now unplug the USB stick</translation>
    </message>
    <message>
        <source>另一个程序正在使用U盘上的文件，U盘没有移除。U盘仍然挂载着，没有丢失任何文件；关闭那个程序后可以再试一次。</source>
        <translation>Another program has a file open on the USB stick, so it was not removed. The stick is still mounted and nothing was lost; close that program and try again.</translation>
    </message>
    <message>
        <source>没有移除U盘的权限，U盘没有移除。</source>
        <translation>You are not allowed to remove the USB stick; it was not removed.</translation>
    </message>
    <message>
        <source>无法安全移除U盘。</source>
        <translation>The USB stick could not be safely removed.</translation>
    </message>
    <message>
        <source>U盘仍挂载在 %1，没有移除。</source>
        <translation>The USB stick is still mounted at %1; it was not removed.</translation>
    </message>
    <message>
        <source>U盘上的加密分区 %1 仍然是解锁的，U盘没有移除。</source>
        <translation>The encrypted partition %1 on the USB stick is still unlocked; the stick was not removed.</translation>
    </message>
    <message>
        <source>刚才写入的U盘已经拔下或换成了另一个U盘，没有移除任何U盘。</source>
        <translation>The USB stick that was written has been unplugged or replaced by another one; no stick was removed.</translation>
    </message>
    <message>
        <source>这个U盘的文件系统（%1）不能从这里安全移除，请在桌面上弹出U盘后再拔下。</source>
        <translation>This USB stick's file system (%1) cannot be safely removed from here; eject the stick from the desktop before you unplug it.</translation>
    </message>
</context>
<context>
    <name>DisplayText</name>
    <message>
        <source>速度： %1</source>
        <translation>Speed: %1</translation>
    </message>
    <message>
        <source>当前文件大小:%1MB 已完成:%2MB </source>
        <translation>Current file: %1MB, done: %2MB</translation>
    </message>
</context>
<context>
    <name>EjectText</name>
    <message>
        <source>Windows：一个程序正在使用U盘</source>
        <translation>Windows: a program is using the stick</translation>
    </message>
    <message>
        <source>Windows：一个服务正在使用U盘</source>
        <translation>Windows: a service is using the stick</translation>
    </message>
    <message>
        <source>Windows：U盘上还有打开的文件</source>
        <translation>Windows: files on the stick are still open</translation>
    </message>
    <message>
        <source>Windows：一个设备拒绝了移除</source>
        <translation>Windows: a device refused the removal</translation>
    </message>
    <message>
        <source>Windows：一个驱动程序拒绝了移除</source>
        <translation>Windows: a driver refused the removal</translation>
    </message>
    <message>
        <source>Windows：权限不足</source>
        <translation>Windows: not enough rights</translation>
    </message>
    <message>
        <source>Windows：设备已经移除</source>
        <translation>Windows: the device is already removed</translation>
    </message>
    <message>
        <source>Windows：这个设备不能移除</source>
        <translation>Windows: this device cannot be removed</translation>
    </message>
    <message>
        <source>Windows 拒绝了移除（原因 %1）</source>
        <translation>Windows refused the removal (reason %1)</translation>
    </message>
    <message>
        <source>Windows 无法弹出U盘（错误 0x%1）</source>
        <translation>Windows could not eject the stick (error 0x%1)</translation>
    </message>
    <message>
        <source>：%1</source>
        <translation>: %1</translation>
    </message>
</context>
<context>
    <name>FailureText</name>
    <message>
        <source>U盘空间不足</source>
        <translation>The stick is full</translation>
    </message>
    <message>
        <source>文件超过U盘文件系统允许的大小</source>
        <translation>The file is larger than the stick&apos;s file system allows</translation>
    </message>
    <message>
        <source>U盘是只读的</source>
        <translation>The stick is read-only</translation>
    </message>
    <message>
        <source>U盘已拔出或损坏</source>
        <translation>The stick was pulled out or is damaged</translation>
    </message>
    <message>
        <source>无法把文件完整写入U盘（U盘已满、只读或已拔出？）：%1</source>
        <translation>Cannot write the whole file to the USB stick (is it full, read-only or pulled out?): %1</translation>
    </message>
    <message>
        <source>（FAT32 每个文件最多 4 GiB，exFAT 或 NTFS 可以保存更大的文件）</source>
        <translation> (FAT32 holds at most 4 GiB per file; exFAT or NTFS can hold larger files)</translation>
    </message>
    <message>
        <source>（写保护或只读挂载）</source>
        <translation> (write-protected or mounted read-only)</translation>
    </message>
    <message>
        <source>%1%2，无法写入文件：%3</source>
        <translation>%1%2; cannot write the file: %3</translation>
    </message>
    <message>
        <source>地址中没有服务器名</source>
        <translation>The address names no server</translation>
    </message>
    <message>
        <source>找不到服务器</source>
        <translation>Server not found</translation>
    </message>
    <message>
        <source>找不到代理服务器</source>
        <translation>Proxy server not found</translation>
    </message>
    <message>
        <source>服务器拒绝连接</source>
        <translation>The server refused the connection</translation>
    </message>
    <message>
        <source>代理服务器拒绝连接</source>
        <translation>The proxy server refused the connection</translation>
    </message>
    <message>
        <source>代理服务器要求密码</source>
        <translation>The proxy server asks for a password</translation>
    </message>
    <message>
        <source>连接被服务器中断</source>
        <translation>The server broke the connection</translation>
    </message>
    <message>
        <source>服务器没有回答就断开了连接</source>
        <translation>The server closed the connection without an answer</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>The connection timed out</translation>
    </message>
    <message>
        <source>服务器的证书不可信</source>
        <translation>The server&apos;s certificate is not trusted</translation>
    </message>
    <message>
        <source>服务器的证书不属于这个地址</source>
        <translation>The server&apos;s certificate is for another address</translation>
    </message>
    <message>
        <source>无法建立加密连接</source>
        <translation>Cannot set up an encrypted connection</translation>
    </message>
    <message>
        <source>服务器的回答不是有效的 HTTP</source>
        <translation>The server&apos;s answer is not valid HTTP</translation>
    </message>
    <message>
        <source>网络错误</source>
        <translation>Network error</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>回答头超过 1 MiB</source>
        <translation>the answer&apos;s head is larger than 1 MiB</translation>
    </message>
    <message>
        <source>Content-Length 无效或不一致</source>
        <translation>Content-Length invalid or inconsistent</translation>
    </message>
    <message>
        <source>部分内容与请求不符</source>
        <translation>the partial content does not match the request</translation>
    </message>
    <message>
        <source>部分内容属于文件的另一个版本</source>
        <translation>the partial content belongs to another version of the file</translation>
    </message>
    <message>
        <source>收到的内容比声明的长度长</source>
        <translation>more content was received than the announced length</translation>
    </message>
    <message>
        <source>下载失败，原因是 %1</source>
        <translation>The download failed: %1</translation>
    </message>
    <message>
        <source>出现错误，原因是%1：%2</source>
        <translation>An error occurred: %1: %2</translation>
    </message>
    <message>
        <source>出现错误，原因是%1</source>
        <translation>An error occurred: %1</translation>
    </message>
    <message>
        <source>%1 字节</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>%1 字节，%2</source>
        <translation>%1 bytes, %2</translation>
    </message>
    <message>
        <source>文件校验失败：%1
应为 %2；实际为 %3</source>
        <translation>The file failed its check: %1
expected %2; got %3</translation>
    </message>
    <message>
        <source>无法在服务器中找到文件</source>
        <translation>The file is not on the server</translation>
    </message>
    <message>
        <source>操作已取消</source>
        <translation>Operation cancelled</translation>
    </message>
    <message>
        <source>连接超时：%1 秒内没有收到任何数据</source>
        <translation>The connection timed out: no data for %1 seconds</translation>
    </message>
    <message>
        <source>文件不完整，连接在文件传完之前断开了（已收到 %1 字节）</source>
        <translation>The file is incomplete: the connection closed before its end (%1 bytes received)</translation>
    </message>
    <message>
        <source>文件不完整，只收到 %1 字节，服务器声明有 %2 字节</source>
        <translation>The file is incomplete: %1 bytes received of the %2 bytes the server announced</translation>
    </message>
    <message>
        <source>无法写入文件</source>
        <translation>Cannot write the file</translation>
    </message>
    <message>
        <source>服务器以无法识别的编码发送文件（Content-Encoding: %1）</source>
        <translation>The server sends the file in a coding that is not understood (Content-Encoding: %1)</translation>
    </message>
    <message>
        <source>服务器以无法识别的编码发送文件（Transfer-Encoding: %1）</source>
        <translation>The server sends the file in a coding that is not understood (Transfer-Encoding: %1)</translation>
    </message>
    <message>
        <source>无法以只写方式打开文件 %1</source>
        <translation>Cannot open the file %1 for writing</translation>
    </message>
    <message>
        <source>U盘上的文件与下载的内容不一致，U盘可能已损坏，或者实际容量小于它报告的容量：%1</source>
        <translation>The file on the USB stick differs from what was downloaded; the stick may be damaged, or smaller than the size it reports: %1</translation>
    </message>
    <message>
        <source>U盘上先写入的数据被后来写入的数据覆盖了，这个U盘的实际容量很可能小于它报告的容量，请换一个U盘：%1</source>
        <translation>Data written to the USB stick earlier was overwritten by data written later: the stick is most likely smaller than the size it reports. Please use another stick: %1</translation>
    </message>
    <message>
        <source>无法从U盘读回文件，U盘可能已拔出或损坏：%1</source>
        <translation>Cannot read the file back from the USB stick; it may be pulled out or damaged: %1</translation>
    </message>
    <message>
        <source>目录文件 index.xml 超过 %1 MiB，不是有效的目录，无法制作U盘</source>
        <translation>The catalogue index.xml is larger than %1 MiB; it is not a valid catalogue and no restore stick can be made</translation>
    </message>
    <message>
        <source>目录中的文件名无效，无法保存到U盘：%1</source>
        <translation>A file name of the catalogue is invalid and cannot be saved on the USB stick: %1</translation>
    </message>
    <message>
        <source>文件名太长，U盘上无法保存（最多 %1 字节）：%2</source>
        <translation>A file name is too long for the USB stick (at most %1 bytes): %2</translation>
    </message>
    <message>
        <source>目录中的两个文件会保存成U盘上的同一个文件：%1 和 %2</source>
        <translation>Two files of the catalogue would be saved as the same file on the USB stick: %1 and %2</translation>
    </message>
    <message>
        <source>目录文件 index.xml 中的文件校验值或大小无效：%1</source>
        <translation>The catalogue index.xml gives an invalid checksum or size for: %1</translation>
    </message>
    <message>
        <source>目录文件 index.xml 没有给出这个文件的校验值和大小，签名保护不到它，无法制作U盘：</source>
        <translation>The catalogue index.xml gives no checksum and size for this file, so the signature does not cover it; the stick cannot be made: </translation>
    </message>
    <message>
        <source>Cannot open %1 readonly</source>
        <translation>Cannot open %1 readonly</translation>
    </message>
    <message>
        <source>目录文件 index.xml 中没有可供选择的系统，无法制作U盘</source>
        <translation>The catalogue index.xml lists no system to choose: no restore stick can be made</translation>
    </message>
    <message>
        <source>Cannot open boot.cfg ReadOnly</source>
        <translation>Cannot open boot.cfg ReadOnly</translation>
    </message>
    <message>
        <source>boot.cfg context wrong</source>
        <translation>boot.cfg context wrong</translation>
    </message>
    <message>
        <source>无法以写的方式打开boot.cfg</source>
        <translation>Cannot open boot.cfg for writing</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>服务器上没有目录文件 index.xml 的签名（index.xml.minisig），无法确认目录来自制造商。U盘没有任何改动</source>
        <translation>The server has no signature (index.xml.minisig) for the catalogue index.xml, so it cannot be confirmed that the catalogue comes from the maker. Nothing on the stick was changed</translation>
    </message>
    <message>
        <source>U盘没有任何改动</source>
        <translation> Nothing on the stick was changed</translation>
    </message>
    <message>
        <source>目录文件的签名 index.xml.minisig 格式无效，无法确认目录来自制造商。</source>
        <translation>The catalogue&apos;s signature index.xml.minisig is not in a valid format, so it cannot be confirmed that the catalogue comes from the maker.</translation>
    </message>
    <message>
        <source>目录文件的签名 index.xml.minisig 是不再接受的旧格式（未经预散列），无法确认目录来自制造商。</source>
        <translation>The catalogue&apos;s signature index.xml.minisig is in an old format that is no longer accepted (not prehashed), so it cannot be confirmed that the catalogue comes from the maker.</translation>
    </message>
    <message>
        <source>目录文件 index.xml 的签名来自本程序不认识的密钥（%1），无法确认目录来自制造商。</source>
        <translation>The signature of the catalogue index.xml was made with a key this program does not know (%1), so it cannot be confirmed that the catalogue comes from the maker.</translation>
    </message>
    <message>
        <source>目录文件 index.xml 与它的签名不符，目录可能在传输中被篡改。</source>
        <translation>The catalogue index.xml does not match its signature; it may have been tampered with on the way.</translation>
    </message>
    <message>
        <source>目录文件签名中的可信注释与签名不符，签名可能被篡改。</source>
        <translation>The trusted comment in the catalogue&apos;s signature does not match the signature; the signature may have been tampered with.</translation>
    </message>
    <message>
        <source>目录文件的签名没有注明序号和有效期（serial=、expires=），无法确认目录是最新的。</source>
        <translation>The catalogue&apos;s signature names no serial and no expiry (serial=, expires=), so it cannot be confirmed that the catalogue is current.</translation>
    </message>
    <message>
        <source>目录文件 index.xml 已于 %1（UTC）过期。也可能是这台电脑的日期和时间不对，请检查电脑的时钟。</source>
        <translation>The catalogue index.xml expired on %1 (UTC). The date and time of this computer may also be wrong: please check its clock.</translation>
    </message>
    <message>
        <source>服务器给出的目录文件 index.xml（序号 %1）比这台电脑以前用过的（序号 %2）旧，可能是有人送来了过时的目录。</source>
        <translation>The catalogue index.xml the server gave (serial %1) is older than one this computer used before (serial %2); someone may have sent an outdated catalogue.</translation>
    </message>
    <message>
        <source>%1 字节（%2 MiB）</source>
        <translation>%1 bytes (%2 MiB)</translation>
    </message>
    <message>
        <source>U盘空间不足，无法保存 %1：写到这个文件共需要 %2，U盘上只有 %3可用</source>
        <translation>Not enough space on the stick to save %1: up to this file %2 are needed, the stick has only %3 free</translation>
    </message>
    <message>
        <source>文件 %1 有 %2 字节，FAT32 格式的U盘每个文件最多只能保存 %3 字节；请把U盘格式化为 exFAT 或 NTFS（它们可以保存更大的文件）后再试</source>
        <translation>The file %1 has %2 bytes; a FAT32 stick can hold at most %3 bytes per file. Format the stick as exFAT or NTFS (they can hold larger files) and try again</translation>
    </message>
    <message>
        <source>文件名含有控制字符，U盘（FAT32、exFAT、NTFS）上无法保存：%1</source>
        <translation>The file name contains a control character and cannot be saved on a stick (FAT32, exFAT, NTFS): %1</translation>
    </message>
    <message>
        <source>文件名含有字符 %1，U盘（FAT32、exFAT、NTFS）上无法保存：%2</source>
        <translation>The file name contains the character %1 and cannot be saved on a stick (FAT32, exFAT, NTFS): %2</translation>
    </message>
    <message>
        <source>文件名以点或空格结尾，U盘（FAT32、exFAT、NTFS）上无法保存：%1</source>
        <translation>The file name ends in a dot or a space and cannot be saved on a stick (FAT32, exFAT, NTFS): %1</translation>
    </message>
    <message>
        <source>文件名是 Windows 保留的设备名，U盘（FAT32、exFAT、NTFS）上无法保存：%1</source>
        <translation>The file name is a device name Windows reserves and cannot be saved on a stick (FAT32, exFAT, NTFS): %1</translation>
    </message>
    <message>
        <source>文件在U盘上的路径超过 Windows 允许的 %1 个字符，请选择层次较浅的文件夹：%2</source>
        <translation>The file's path on the stick is longer than the %1 characters Windows allows; choose a folder nearer the stick's top: %2</translation>
    </message>
    <message>
        <source>所选的文件夹在网络共享上，不是U盘：请选择U盘上的文件夹</source>
        <translation>The folder you chose is on a network share, not on a USB stick: choose a folder on the stick</translation>
    </message>
    <message>
        <source>所选的文件夹在光盘上，不是U盘：请选择U盘上的文件夹</source>
        <translation>The folder you chose is on a CD or DVD, not on a USB stick: choose a folder on the stick</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1 不是文件夹</source>
        <translation>%1 is not a folder</translation>
    </message>
    <message>
        <source>内存不足</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <source>无法从U盘读回文件进行校验（%1），文件仍在U盘上，但没有经过校验：%2</source>
        <translation>Cannot read the file back from the USB stick to verify it (%1); the file stays on the stick, unverified: %2</translation>
    </message>
    <message>
        <source>文件写入U盘后被其他程序改动或替换了，它保持原样，没有经过校验：%1</source>
        <translation>Another program changed or replaced the file on the USB stick after it was written; it was left as it is, unverified: %1</translation>
    </message>
    <message>
        <source>所选的系统在目录文件 index.xml 中没有任何文件，无法制作U盘</source>
        <translation>The chosen system has no files in the catalogue index.xml: no restore stick can be made</translation>
    </message>
    <message>
        <source>服务器发送的文件与目录给出的大小不符：%1
目录给出 %2 字节；服务器发送的内容超过了这个大小</source>
        <translation>The file the server sends does not have the size the catalogue gives: %1
the catalogue gives %2 bytes; the server sent more than that</translation>
    </message>
    <message>
        <source>服务器发送的文件与目录给出的大小不符：%1
目录给出 %2 字节；服务器声明 %3 字节</source>
        <translation>The file the server sends does not have the size the catalogue gives: %1
the catalogue gives %2 bytes; the server announces %3 bytes</translation>
    </message>
</context>
<context>
    <name>ResultNote</name>
    <message numerus="yes">
        <source>已写入U盘并校验 %n 个文件。</source>
        <translation>
            <numerusform>%n file was written to the USB stick and verified.</numerusform>
            <numerusform>%n files were written to the USB stick and verified.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>按您的选择（跳过）保留了U盘上原有的 %n 个文件，没有写入，也没有校验。</source>
        <translation>
            <numerusform>%n file already on the USB stick was kept as it was (Skip): neither written nor verified.</numerusform>
            <numerusform>%n files already on the USB stick were kept as they were (Skip): neither written nor verified.</numerusform>
        </translation>
    </message>
    <message>
        <source>boot.cfg 保留了原样，没有改写：U盘启动的仍是原 boot.cfg 中指定的机器，不一定是这次选择的 %1。</source>
        <translation>boot.cfg was kept as it was and not rewritten: the stick still boots the machine its old boot.cfg names, not necessarily the chosen %1.</translation>
    </message>
</context>
<context>
    <name>StickLimits</name>
    <message>
        <source>此U盘经 FUSE 程序（如 exfat-fuse、ntfs-3g）读写：读回校验核对的是该程序交回的内容，可能来自它的缓存，而不一定是U盘本身</source>
        <translation>This stick is read and written through a FUSE program (such as exfat-fuse or ntfs-3g): the read-back checked what that program returned, which may come from its cache rather than from the stick itself</translation>
    </message>
</context>
<context>
    <name>infoDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>Text label</translation>
    </message>
    <message>
        <source>PushButton</source>
        <translation>Button</translation>
    </message>
</context>
<context>
    <name>recoverDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>GroupBox</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>RadioButton</source>
        <translation>Option</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>Text label</translation>
    </message>
    <message>
        <source>PushButton</source>
        <translation>Button</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <comment>the current file&apos;s line before the first file starts</comment>
        <translation>Preparing…</translation>
    </message>
    <message>
        <source>1</source>
        <translation>Column 1</translation>
    </message>
</context>
</TS>
