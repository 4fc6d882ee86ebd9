namespace management {}
