"""The token library's messages, made from tokenlib/error_messages.def (do not edit:
`cmake --build --preset release --target error-messages` writes this file). Entry 0 for code 0,
entry k for 0xF0000000 + k (k = 1 to 26), the last for every other code."""

LIBRARY_MESSAGES = (
    "操作成功",  # 0x00000000
    "设备未连接，或者被移除",  # 0xF0000001
    "参数错误",  # 0xF0000002
    "通讯错误，例如数据传输超时",  # 0xF0000003
    "缓冲区空间不足",  # 0xF0000004
    "没有找到设备列表",  # 0xF0000005
    "开发商口令没有验证",  # 0xF0000006
    "用户口令没有验证",  # 0xF0000007
    "RSA文件格式错误",  # 0xF0000008
    "目录没有找到",  # 0xF0000009
    "访问被拒绝",  # 0xF000000A
    "产品已经初始化",  # 0xF000000B
    "密码不正确",  # 0xF000000C
    "指定的目录空间大小不够",  # 0xF000000D
    "文件已存在",  # 0xF000000E
    "功能不支持或尚未建立文件系统",  # 0xF000000F
    "未找到指定的文件",  # 0xF0000010
    "卡已经被打开",  # 0xF0000011
    "目录已存在",  # 0xF0000012
    "虚拟机内存地址溢出",  # 0xF0000013
    "虚拟机错误的指针",  # 0xF0000014
    "常规文件系统错误",  # 0xF0000015
    "文件偏移量超出文件大小",  # 0xF0000016
    "文件类型不匹配",  # 0xF0000017
    "PIN码锁死",  # 0xF0000018
    "KRContext 参数错误",  # 0xF0000019
    "另一个程序正在使用此文件，进程无法访问",  # 0xF000001A
    "未知的错误",  # other
)
