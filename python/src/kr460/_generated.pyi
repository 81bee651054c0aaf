# The methods that App and Issuer get from their controls' type information.
# Made by `python -m kr460._stubgen` from the built modules; do not edit.
from typing import Optional, Union

class AppMethods:
    def GetSN(self) -> str:
        """The control's GetSN, DISPID 1: "method GetSN".

            [out,retval] BSTR* pVal

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def get_sn(self) -> str:
        """The control's GetSN, DISPID 1: "method GetSN".

            [out,retval] BSTR* pVal

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def Enum(self) -> int:
        """The control's Enum, DISPID 2: "method Enum".

            [out,retval] unsigned long* dwCount

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def enum(self) -> int:
        """The control's Enum, DISPID 2: "method Enum".

            [out,retval] unsigned long* dwCount

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def Open(self) -> int:
        """The control's Open, DISPID 3: "method Open".

            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def open(self) -> None:
        """The control's Open, DISPID 3: "method Open".

            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def VerifyPIN(self, dwFlags: int, pbPIN: Optional[str]) -> int:
        """The control's VerifyPIN, DISPID 4: "method VerifyPIN".

            [in] unsigned long dwFlags
            [in] BSTR pbPIN
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def verify_pin(self, flags: int, pin: Optional[str]) -> None:
        """The control's VerifyPIN, DISPID 4: "method VerifyPIN".

            [in] unsigned long dwFlags
            [in] BSTR pbPIN
            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def Write(self, dwOffset: int, dwLen: int, bstrData: Optional[str]) -> int:
        """The control's Write, DISPID 5: "method Write".

            [in] unsigned long dwOffset
            [in] unsigned long dwLen
            [in] BSTR bstrData
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def write(self, offset: int, data: str, length: Optional[int] = None) -> None:
        """The control's Write, DISPID 5: "method Write".

            [in] unsigned long dwOffset
            [in] unsigned long dwLen
            [in] BSTR bstrData
            [out,retval] long* lRet

        Writes the text at offset in the data file. length counts bytes in the
        code page; by default the text's bytes and its terminating zero byte, so
        that the read methods stop there.

        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def Read(self, Offset: int, bLen: int) -> str:
        """The control's Read, DISPID 6: "method Read".

            [in] unsigned short Offset
            [in] unsigned char bLen
            [out,retval] BSTR* bstrData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def read(self, offset: int, length: int) -> str:
        """The control's Read, DISPID 6: "method Read".

            [in] unsigned short Offset
            [in] unsigned char bLen
            [out,retval] BSTR* bstrData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def RSAEncrypt(self, bstrInData: Optional[str]) -> str:
        """The control's RSAEncrypt, DISPID 7: "method RSAEncrypt".

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def rsa_encrypt(self, text: str) -> bytes:
        """The control's RSAEncrypt, DISPID 7: "method RSAEncrypt".

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the 128-byte ciphertext (the control's hex text, decoded).

        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def RSADecrypt(self, bstrInData: Optional[str]) -> str:
        """The control's RSADecrypt, DISPID 8: "method RSADecrypt".

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def rsa_decrypt(self, data: Union[bytes, str]) -> str:
        """The control's RSADecrypt, DISPID 8: "method RSADecrypt".

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        data: the ciphertext as bytes, or as hex text passed on as it is.

        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def SetTDESKey(self, pbTDesKey: Optional[str]) -> int:
        """The control's SetTDESKey, DISPID 9: "method SetTDESKey".

            [in] BSTR pbTDesKey
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def set_tdes_key(self, tdes_key: Optional[str]) -> None:
        """The control's SetTDESKey, DISPID 9: "method SetTDESKey".

            [in] BSTR pbTDesKey
            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def TDESEncrypt(self, bstrInData: Optional[str]) -> str:
        """The control's TDESEncrypt, DISPID 10: "method TDESEncrypt".

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def tdes_encrypt(self, text: str) -> bytes:
        """The control's TDESEncrypt, DISPID 10: "method TDESEncrypt".

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the ciphertext, a multiple of 128 bytes (the control's hex text,
        decoded).

        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def TDESDecrypt(self, bstrInData: Optional[str]) -> str:
        """The control's TDESDecrypt, DISPID 11: "method TDESDecrypt".

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def tdes_decrypt(self, data: Union[bytes, str]) -> str:
        """The control's TDESDecrypt, DISPID 11: "method TDESDecrypt".

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        data: the ciphertext as bytes, or as hex text passed on as it is.

        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def GetCustomerName(self) -> str:
        """The control's GetCustomerName, DISPID 12: "method GetCustomerName".

            [out,retval] BSTR* pVal

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def get_customer_name(self) -> str:
        """The control's GetCustomerName, DISPID 12: "method GetCustomerName".

            [out,retval] BSTR* pVal

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def SetCustomerName(self, pCustomerSeed: Optional[str]) -> int:
        """The control's SetCustomerName, DISPID 13: "method SetCustomerName".

            [in] BSTR pCustomerSeed
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def set_customer_name(self, customer_seed: Optional[str]) -> None:
        """The control's SetCustomerName, DISPID 13: "method SetCustomerName".

            [in] BSTR pCustomerSeed
            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def ChangPIN(self, dwPinType: int, pbOldPin: Optional[str], pbNewPin: Optional[str], byPinTryCount: int) -> int:
        """The control's ChangPIN, DISPID 14: "method ChangPIN".

            [in] unsigned long dwPinType
            [in] BSTR pbOldPin
            [in] BSTR pbNewPin
            [in] unsigned char byPinTryCount
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def chang_pin(self, pin_type: int, old_pin: Optional[str], new_pin: Optional[str], pin_try_count: int) -> None:
        """The control's ChangPIN, DISPID 14: "method ChangPIN".

            [in] unsigned long dwPinType
            [in] BSTR pbOldPin
            [in] BSTR pbNewPin
            [in] unsigned char byPinTryCount
            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    change_pin = chang_pin

    def GenRSAKey(self) -> int:
        """The control's GenRSAKey, DISPID 15: "method GenRSAKey".

            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def gen_rsa_key(self) -> None:
        """The control's GenRSAKey, DISPID 15: "method GenRSAKey".

            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def ReadData(self, lOffset: int, lLen: int) -> str:
        """The control's ReadData, DISPID 16: "method ReadData".

            [in] long lOffset
            [in] long lLen
            [out,retval] BSTR* pOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def read_data(self, offset: int, length: int) -> str:
        """The control's ReadData, DISPID 16: "method ReadData".

            [in] long lOffset
            [in] long lLen
            [out,retval] BSTR* pOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def Close(self) -> int:
        """The control's Close, DISPID 17: "method Close".

            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def close(self) -> int:
        """The control's Close, DISPID 17: "method Close".

            [out,retval] long* lRet

        Returns the token library's close result, 0 when the token closed
        (kr460.library_message() gives the library's text for another one).

        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def ReadData2(self, Offset: int, bLen: int) -> str:
        """The control's ReadData2, DISPID 18: "method ReadData2".

            [in] unsigned short Offset
            [in] unsigned char bLen
            [out,retval] VARIANT* pBuffer

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def read_data2(self, offset: int, length: int) -> str:
        """The control's ReadData2, DISPID 18: "method ReadData2".

            [in] unsigned short Offset
            [in] unsigned char bLen
            [out,retval] VARIANT* pBuffer

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def OpenDevice(self, bIndex: int, pCustomer: Optional[str]) -> int:
        """The control's OpenDevice, DISPID 19: "method OpenDevice".

            [in] unsigned char bIndex
            [in] BSTR pCustomer
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def open_device(self, index: int, customer: Optional[str]) -> None:
        """The control's OpenDevice, DISPID 19: "method OpenDevice".

            [in] unsigned char bIndex
            [in] BSTR pCustomer
            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def Sign(self, inData: Optional[str], lLen: int) -> str:
        """The control's Sign, DISPID 20: "method Sign".

            [in] BSTR inData
            [in] long lLen
            [out,retval] BSTR* pOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def sign(self, data: str, length: Optional[int] = None) -> bytes:
        """The control's Sign, DISPID 20: "method Sign".

            [in] BSTR inData
            [in] long lLen
            [out,retval] BSTR* pOutData

        Returns the 128-byte signature (the control's Base64 text, decoded).
        length counts bytes in the code page; by default the whole text.

        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def ExportPubKey(self, pbUserPIN: Optional[str]) -> str:
        """The control's ExportPubKey, DISPID 21: "method ExportPubKey".

            [in] BSTR pbUserPIN
            [out,retval] VARIANT* pBuffer

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def export_pub_key(self, user_pin: Optional[str]) -> str:
        """The control's ExportPubKey, DISPID 21: "method ExportPubKey".

            [in] BSTR pbUserPIN
            [out,retval] VARIANT* pBuffer

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """


class IssuerMethods:
    def InitKR460(self, DevPIN: Optional[str]) -> int:
        """The control's InitKR460, DISPID 1: "method InitKR460".

            [in] BSTR DevPIN
            [out,retval] long* lRetval

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def init_kr460(self, dev_pin: Optional[str]) -> None:
        """The control's InitKR460, DISPID 1: "method InitKR460".

            [in] BSTR DevPIN
            [out,retval] long* lRetval

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def ResetPIN(self, DevPIN: Optional[str]) -> int:
        """The control's ResetPIN, DISPID 2: "method ResetPIN".

            [in] BSTR DevPIN
            [out,retval] long* lRetval

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def reset_pin(self, dev_pin: Optional[str]) -> None:
        """The control's ResetPIN, DISPID 2: "method ResetPIN".

            [in] BSTR DevPIN
            [out,retval] long* lRetval

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """
