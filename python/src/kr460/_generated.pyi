# The methods that App and Issuer get from their controls' type information.
# Made by `python -m kr460._stubgen` from the built modules; do not edit.
from typing import Optional, Union

class AppMethods:
    def GetSN(self) -> str:
        """Gives the current token's serial number as 16 hexadecimal digits.

        The control's GetSN, DISPID 1 (docs/methods.md).

            [out,retval] BSTR* pVal

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def get_sn(self) -> str:
        """Gives the current token's serial number as 16 hexadecimal digits.

        The control's GetSN, DISPID 1 (docs/methods.md).

            [out,retval] BSTR* pVal

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def Enum(self) -> int:
        """Counts the KR460 tokens present without opening any.

        The control's Enum, DISPID 2 (docs/methods.md).

            [out,retval] unsigned long* dwCount

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def enum(self) -> int:
        """Counts the KR460 tokens present without opening any.

        The control's Enum, DISPID 2 (docs/methods.md).

            [out,retval] unsigned long* dwCount

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def Open(self) -> int:
        """Opens the first token found as the current token and clears both PIN marks.

        The control's Open, DISPID 3 (docs/methods.md).

            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def open(self) -> None:
        """Opens the first token found as the current token and clears both PIN marks.

        The control's Open, DISPID 3 (docs/methods.md).

            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def VerifyPIN(self, dwFlags: int, pbPIN: Optional[str]) -> int:
        """Verifies the user PIN (type 0, 8 bytes) or the developer PIN (type 1, 24 bytes) on the current token.

        The control's VerifyPIN, DISPID 4 (docs/methods.md).

            [in] unsigned long dwFlags
            [in] BSTR pbPIN
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def verify_pin(self, flags: int, pin: Optional[str]) -> None:
        """Verifies the user PIN (type 0, 8 bytes) or the developer PIN (type 1, 24 bytes) on the current token.

        The control's VerifyPIN, DISPID 4 (docs/methods.md).

            [in] unsigned long dwFlags
            [in] BSTR pbPIN
            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def Write(self, dwOffset: int, dwLen: int, bstrData: Optional[str]) -> int:
        """Writes bytes of a text into the data file 20AA (developer PIN).

        The control's Write, DISPID 5 (docs/methods.md).

            [in] unsigned long dwOffset
            [in] unsigned long dwLen
            [in] BSTR bstrData
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def write(self, offset: int, data: str, length: Optional[int] = None) -> None:
        """Writes bytes of a text into the data file 20AA (developer PIN).

        The control's Write, DISPID 5 (docs/methods.md).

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
        """Reads up to 255 bytes of the data file 20AA as text (user PIN).

        The control's Read, DISPID 6 (docs/methods.md).

            [in] unsigned short Offset
            [in] unsigned char bLen
            [out,retval] BSTR* bstrData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def read(self, offset: int, length: int) -> str:
        """Reads up to 255 bytes of the data file 20AA as text (user PIN).

        The control's Read, DISPID 6 (docs/methods.md).

            [in] unsigned short Offset
            [in] unsigned char bLen
            [out,retval] BSTR* bstrData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def RSAEncrypt(self, bstrInData: Optional[str]) -> str:
        """Encrypts a text of at most 126 bytes with the token's RSA key pair (user PIN).

        The control's RSAEncrypt, DISPID 7 (docs/methods.md).

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def rsa_encrypt(self, text: str) -> bytes:
        """Encrypts a text of at most 126 bytes with the token's RSA key pair (user PIN).

        The control's RSAEncrypt, DISPID 7 (docs/methods.md).

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the 128-byte ciphertext (the control's hex text, decoded).

        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def RSADecrypt(self, bstrInData: Optional[str]) -> str:
        """Decrypts a hexadecimal RSAEncrypt result with the token's RSA key pair (user PIN).

        The control's RSADecrypt, DISPID 8 (docs/methods.md).

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def rsa_decrypt(self, data: Union[bytes, str]) -> str:
        """Decrypts a hexadecimal RSAEncrypt result with the token's RSA key pair (user PIN).

        The control's RSADecrypt, DISPID 8 (docs/methods.md).

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        data: the ciphertext as bytes, or as hex text passed on as it is.

        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def SetTDESKey(self, pbTDesKey: Optional[str]) -> int:
        """Stores a 16-byte triple-DES key on the token for TDESEncrypt and TDESDecrypt (developer PIN).

        The control's SetTDESKey, DISPID 9 (docs/methods.md).

            [in] BSTR pbTDesKey
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def set_tdes_key(self, tdes_key: Optional[str]) -> None:
        """Stores a 16-byte triple-DES key on the token for TDESEncrypt and TDESDecrypt (developer PIN).

        The control's SetTDESKey, DISPID 9 (docs/methods.md).

            [in] BSTR pbTDesKey
            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def TDESEncrypt(self, bstrInData: Optional[str]) -> str:
        """Encrypts a text of at most 895 bytes with the token's triple-DES key (user PIN).

        The control's TDESEncrypt, DISPID 10 (docs/methods.md).

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def tdes_encrypt(self, text: str) -> bytes:
        """Encrypts a text of at most 895 bytes with the token's triple-DES key (user PIN).

        The control's TDESEncrypt, DISPID 10 (docs/methods.md).

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the ciphertext, a multiple of 128 bytes (the control's hex text,
        decoded).

        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def TDESDecrypt(self, bstrInData: Optional[str]) -> str:
        """Decrypts a hexadecimal TDESEncrypt result with the token's triple-DES key (user PIN).

        The control's TDESDecrypt, DISPID 11 (docs/methods.md).

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def tdes_decrypt(self, data: Union[bytes, str]) -> str:
        """Decrypts a hexadecimal TDESEncrypt result with the token's triple-DES key (user PIN).

        The control's TDESDecrypt, DISPID 11 (docs/methods.md).

            [in] BSTR bstrInData
            [out,retval] BSTR* bstrOutData

        data: the ciphertext as bytes, or as hex text passed on as it is.

        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def GetCustomerName(self) -> str:
        """Gives the customer code that the current token had when it was opened, as 8 hexadecimal digits.

        The control's GetCustomerName, DISPID 12 (docs/methods.md).

            [out,retval] BSTR* pVal

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def get_customer_name(self) -> str:
        """Gives the customer code that the current token had when it was opened, as 8 hexadecimal digits.

        The control's GetCustomerName, DISPID 12 (docs/methods.md).

            [out,retval] BSTR* pVal

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def SetCustomerName(self, pCustomerSeed: Optional[str]) -> int:
        """Gives the current token a new customer seed, from which the token derives its customer code (developer PIN).

        The control's SetCustomerName, DISPID 13 (docs/methods.md).

            [in] BSTR pCustomerSeed
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def set_customer_name(self, customer_seed: Optional[str]) -> None:
        """Gives the current token a new customer seed, from which the token derives its customer code (developer PIN).

        The control's SetCustomerName, DISPID 13 (docs/methods.md).

            [in] BSTR pCustomerSeed
            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def ChangPIN(self, dwPinType: int, pbOldPin: Optional[str], pbNewPin: Optional[str], byPinTryCount: int) -> int:
        """Changes the user PIN (type 0) or the developer PIN (type 1) of the current token.

        The control's ChangPIN, DISPID 14 (docs/methods.md).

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
        """Changes the user PIN (type 0) or the developer PIN (type 1) of the current token.

        The control's ChangPIN, DISPID 14 (docs/methods.md).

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
        """Has the token generate a new 1024-bit RSA key pair and stores its public modulus as text (developer PIN).

        The control's GenRSAKey, DISPID 15 (docs/methods.md).

            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def gen_rsa_key(self) -> None:
        """Has the token generate a new 1024-bit RSA key pair and stores its public modulus as text (developer PIN).

        The control's GenRSAKey, DISPID 15 (docs/methods.md).

            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def ReadData(self, lOffset: int, lLen: int) -> str:
        """Reads up to 10240 bytes of the data file 20AA as text, in pieces of 255 bytes (user PIN).

        The control's ReadData, DISPID 16 (docs/methods.md).

            [in] long lOffset
            [in] long lLen
            [out,retval] BSTR* pOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def read_data(self, offset: int, length: int) -> str:
        """Reads up to 10240 bytes of the data file 20AA as text, in pieces of 255 bytes (user PIN).

        The control's ReadData, DISPID 16 (docs/methods.md).

            [in] long lOffset
            [in] long lLen
            [out,retval] BSTR* pOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def Close(self) -> int:
        """Closes the current token and clears both PIN marks.

        The control's Close, DISPID 17 (docs/methods.md).

            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def close(self) -> int:
        """Closes the current token and clears both PIN marks.

        The control's Close, DISPID 17 (docs/methods.md).

            [out,retval] long* lRet

        Returns the token library's close result, 0 when the token closed
        (kr460.library_message() gives the library's text for another one).

        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def ReadData2(self, Offset: int, bLen: int) -> str:
        """Reads up to 255 bytes of the data file 20AA, as Read does, into a VARIANT (user PIN).

        The control's ReadData2, DISPID 18 (docs/methods.md).

            [in] unsigned short Offset
            [in] unsigned char bLen
            [out,retval] VARIANT* pBuffer

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def read_data2(self, offset: int, length: int) -> str:
        """Reads up to 255 bytes of the data file 20AA, as Read does, into a VARIANT (user PIN).

        The control's ReadData2, DISPID 18 (docs/methods.md).

            [in] unsigned short Offset
            [in] unsigned char bLen
            [out,retval] VARIANT* pBuffer

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def OpenDevice(self, bIndex: int, pCustomer: Optional[str]) -> int:
        """Opens the token at a place of the enumeration order if it carries the given customer code.

        The control's OpenDevice, DISPID 19 (docs/methods.md).

            [in] unsigned char bIndex
            [in] BSTR pCustomer
            [out,retval] long* lRet

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def open_device(self, index: int, customer: Optional[str]) -> None:
        """Opens the token at a place of the enumeration order if it carries the given customer code.

        The control's OpenDevice, DISPID 19 (docs/methods.md).

            [in] unsigned char bIndex
            [in] BSTR pCustomer
            [out,retval] long* lRet

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def Sign(self, inData: Optional[str], lLen: int) -> str:
        """Signs the first lLen bytes of a text of at most 255 bytes with the token's RSA key pair (user PIN).

        The control's Sign, DISPID 20 (docs/methods.md).

            [in] BSTR inData
            [in] long lLen
            [out,retval] BSTR* pOutData

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def sign(self, data: str, length: Optional[int] = None) -> bytes:
        """Signs the first lLen bytes of a text of at most 255 bytes with the token's RSA key pair (user PIN).

        The control's Sign, DISPID 20 (docs/methods.md).

            [in] BSTR inData
            [in] long lLen
            [out,retval] BSTR* pOutData

        Returns the 128-byte signature (the control's Base64 text, decoded).
        length counts bytes in the code page; by default the whole text.

        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def ExportPubKey(self, pbUserPIN: Optional[str]) -> str:
        """Gives the public-key text that GenRSAKey stored, in a VARIANT, verifying the user PIN if needed.

        The control's ExportPubKey, DISPID 21 (docs/methods.md).

            [in] BSTR pbUserPIN
            [out,retval] VARIANT* pBuffer

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """

    def export_pub_key(self, user_pin: Optional[str]) -> str:
        """Gives the public-key text that GenRSAKey stored, in a VARIANT, verifying the user PIN if needed.

        The control's ExportPubKey, DISPID 21 (docs/methods.md).

            [in] BSTR pbUserPIN
            [out,retval] VARIANT* pBuffer

        Returns the [out,retval] value.
        Raises kr460.NotDoneError when the method returns S_FALSE.
        """


class IssuerMethods:
    def InitKR460(self, DevPIN: Optional[str]) -> int:
        """Issues the one token present: verifies the developer PIN and loads the eight issuing files beside the module.

        The control's InitKR460, DISPID 1 (docs/methods.md).

            [in] BSTR DevPIN
            [out,retval] long* lRetval

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def init_kr460(self, dev_pin: Optional[str]) -> None:
        """Issues the one token present: verifies the developer PIN and loads the eight issuing files beside the module.

        The control's InitKR460, DISPID 1 (docs/methods.md).

            [in] BSTR DevPIN
            [out,retval] long* lRetval

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def ResetPIN(self, DevPIN: Optional[str]) -> int:
        """Empties the one token present: verifies the developer PIN, erases its file system and creates an empty root.

        The control's ResetPIN, DISPID 2 (docs/methods.md).

            [in] BSTR DevPIN
            [out,retval] long* lRetval

        Returns the status (0).
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """

    def reset_pin(self, dev_pin: Optional[str]) -> None:
        """Empties the one token present: verifies the developer PIN, erases its file system and creates an empty root.

        The control's ResetPIN, DISPID 2 (docs/methods.md).

            [in] BSTR DevPIN
            [out,retval] long* lRetval

        Returns None.
        Raises the kr460.TokenError subclass of the status code when the
        method returns S_FALSE.
        """
